#include "Tavrin/MenuBarItem.hpp"

#include "Tavrin/Shared.hpp"

MenuBarItem::MenuBarItem(AppDelegate& delegate)
    : app(delegate), item(NSStatusBar::systemStatusBar().statusItemWithLength(NSSquareStatusItemLength)) {
    // The button has no image until the first updateIcon.
    item->button().setToolTip(displayName());
}

void MenuBarItem::updateIcon(bool on) {
    if (shownOn && *shownOn == on) {
        return;
    }
    shownOn = on;
    const std::string description = displayName() + " " + (on ? "on" : "off");
    auto image = NSImage::imageWithSystemSymbolName(on ? "computermouse.fill" : "computermouse", description);
    if (image) {
        image->setTemplate(true);
    }
    // A missing symbol leaves the button without an image; the disabled look is set all the same.
    item->button().setImage(image);
    item->button().setAppearsDisabled(!on);
}
