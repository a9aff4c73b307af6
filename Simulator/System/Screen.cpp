/*
 * Works out where things are on the simulated screen and paints them into a picture. All positions
 * are in points with y growing upwards, and the canvas gets the scale that turns them into pixels.
 * `render` paints from back to front, so each layer covers the one before: desktop, windows, menu
 * bar, open menu. Nothing drawn is kept; each picture is made afresh from the settings and from
 * what the machine's other parts hold at that moment. `statusItemFrame` places the status items
 * for the drawing as well as for outside callers, so both agree.
 */
#include "Simulator/System/Screen.hpp"

#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/Appearance.hpp"
#include "Simulator/System/Menus.hpp"
#include "Simulator/System/ProgramWindows.hpp"
#include "Simulator/System/StatusBar.hpp"
#include "Simulator/System/Symbols.hpp"
#include "Simulator/System/UserFiles.hpp"
#include "Simulator/System/Workspace.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace sim {

namespace {

// A name without a colour falls back to opaque black, so the drawing code needs no check.
Color role(std::string_view name) {
    return appearance::colorNamed(name).value_or(Color{0, 0, 0, 1});
}

// The width of a square status item, and the room between items and at the ends of the menu bar.
constexpr double statusItemWidth = 24;
constexpr double statusItemGap = 6;
constexpr double menuBarMargin = 14;

// The names the menu bar shows for the applications of the default machine.
std::string applicationName(const std::optional<std::string>& bundleIdentifier) {
    static const std::array<std::pair<std::string_view, std::string_view>, 6> names = {{
        {"com.apple.finder", "Finder"},
        {"com.apple.Safari", "Safari"},
        {"com.google.Chrome", "Google Chrome"},
        {"com.apple.dt.Xcode", "Xcode"},
        {"com.apple.systempreferences", "System Settings"},
        {"org.mozilla.firefox", "Firefox"},
    }};
    if (!bundleIdentifier) {
        return "Finder"; // the desktop belongs to Finder
    }
    for (const auto& [identifier, name] : names) {
        if (identifier == *bundleIdentifier) {
            return std::string(name);
        }
    }
    // An application outside the table goes by the last part of its identifier:
    // "org.example.Editor" gives "Editor", and one without a dot is shown whole.
    const auto dot = bundleIdentifier->rfind('.');
    return dot == std::string::npos ? *bundleIdentifier : bundleIdentifier->substr(dot + 1);
}

// The clock at the right end of the menu bar, in the machine's wall-clock time: "Tue May 14 9:41 AM".
std::string clockText(const std::tm& local) {
    std::array<char, 32> day{};
    // The day of the month is left to `snprintf`, as `strftime` would pad it with a zero: "05" for
    // 5.
    std::strftime(day.data(), day.size(), "%a %b ", &local);
    // Hours 0 and 12 both leave 0 and show as 12, so midnight is 12 AM and noon 12 PM; 15 gives 3
    // PM.
    const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    std::array<char, 32> time{};
    std::snprintf(time.data(), time.size(), "%d %d:%02d %s", local.tm_mday, hour, local.tm_min,
                  local.tm_hour < 12 ? "AM" : "PM");
    return std::string(day.data()) + time.data();
}

// Paints the shadowed body, the title bar, the content and the outline, in that order. The pairs
// of save and restore keep the shadow, the clip and the moved origin from reaching the next step.
void drawTitledWindow(Canvas& canvas, const WindowRecord& window) {
    const Rect& frame = window.frame;
    const double radius = appearance::windowCornerRadius;
    const Path outline = Path::roundedRect(frame, radius, radius);

    // The window casts a soft shadow on what is behind it.
    canvas.save();
    canvas.setShadow(Shadow{{0, 0, 0, 0.35}, {0, -8}, 28});
    canvas.setFillColor(role("windowBackgroundColor"));
    canvas.fill(outline);
    canvas.restore();

    canvas.save();
    canvas.clip(frame);
    const double titleBar = window.titled ? appearance::titleBarHeight : 0;
    if (window.titled) {
        const Rect bar{{frame.minX(), frame.maxY() - titleBar}, {frame.size.width, titleBar}};
        canvas.save();
        canvas.setFillColor({0.965, 0.965, 0.965, 1});
        // Rounded at the top with the window, square where it meets the content.
        canvas.fill(Path::roundedRect(bar, radius, radius));
        canvas.fill(Path::rect({{bar.minX(), bar.minY()}, {bar.size.width, titleBar / 2}}));
        canvas.setFillColor(role("separatorColor"));
        canvas.fill(Path::rect({{bar.minX(), bar.minY()}, {bar.size.width, 1}}));
        canvas.restore();
        // The close, minimise and zoom buttons; greyed when the window has none to offer.
        const std::array<Color, 3> colours = {Color{1, 0.373, 0.341, 1}, Color{0.996, 0.737, 0.18, 1},
                                              Color{0.157, 0.784, 0.251, 1}};
        // The buttons start 14, 34 and 54 points from the window's left edge, and the 6 taken off
        // the bar's middle is half their height.
        for (int i = 0; i < 3; ++i) {
            const Rect button{{frame.minX() + 14 + i * 20.0, bar.midY() - 6}, {12, 12}};
            canvas.setFillColor(window.closable ? colours[static_cast<std::size_t>(i)]
                                                : Color{0, 0, 0, 0.12});
            canvas.fill(Path::oval(button));
        }
        const Font font{appearance::systemFontSize, true};
        const Size size = measureText(window.title, font);
        // The text is placed by its top left corner, so half the width comes off the middle and
        // half the height is added to it. Rounding keeps the corner on whole points.
        canvas.drawText(window.title, font, role("windowFrameTextColor"),
                        {std::round(bar.midX() - size.width / 2), std::round(bar.midY() + size.height / 2)});
    }
    canvas.restore();

    if (window.content) {
        canvas.save();
        // Moves the origin to the content's corner within the window, so the view can draw in its
        // own coordinates.
        canvas.translate(frame.minX() + window.content->frame().minX(),
                         frame.minY() + window.content->frame().minY());
        // Pending layout has to be settled before the views draw, or they would appear with
        // outdated frames.
        window.content->layoutSubtreeIfNeeded();
        window.content->display(canvas);
        canvas.restore();
    }
    // A hairline around the window.
    canvas.setStrokeColor({0, 0, 0, 0.18});
    // The inset is half the line's width of 0.5, so the stroke, centred on its path, stays inside
    // the frame.
    canvas.stroke(Path::roundedRect(frame.insetBy(0.25, 0.25), radius, radius), 0.5);
}

} // namespace

Screen::Screen(Machine& machine) : machine_(machine) {}

double Screen::wallClock() const {
    return machine_.wallClock();
}

bool Screen::exists() const {
    return machine_.settings().hasScreen;
}

const std::string& Screen::name() const {
    return machine_.settings().screenName;
}

Rect Screen::frame() const {
    const auto& settings = machine_.settings();
    return {{0, 0}, {settings.screenWidth, settings.screenHeight}};
}

double Screen::scale() const {
    return machine_.settings().screenScale;
}

Rect Screen::visibleFrame() const {
    const Rect whole = frame();
    // Only the height shrinks: with y growing upwards, the bar at the top leaves the origin where
    // it is.
    return {whole.origin, {whole.size.width, whole.size.height - appearance::menuBarHeight}};
}

// Walks the items from the clock leftwards until it meets the one asked for. On a screen 1440 wide
// with a clock of 100, `right` starts at 1440 - 14 - 100 - 12 = 1314, so the first visible item
// spans 1290 to 1314 and the second 1260 to 1284. The places depend on the clock's text and can
// shift as the time changes.
std::optional<Rect> Screen::statusItemFrame(int item) const {
    const Rect whole = frame();
    const Font font{appearance::systemFontSize, false};
    const double clockWidth = measureText(clockText(machine_.localTime(wallClock())), font).width;
    double right = whole.maxX() - menuBarMargin - clockWidth - statusItemGap * 2;
    const auto& bar = machine_.part<StatusBar>();
    for (const int id : bar.items()) {
        // A hidden item takes no room, so those after it move up to the right.
        if (!bar.state(id).visible) {
            continue;
        }
        const Rect itemFrame{{right - statusItemWidth, whole.maxY() - appearance::menuBarHeight},
                             {statusItemWidth, appearance::menuBarHeight}};
        if (id == item) {
            return itemFrame;
        }
        right -= statusItemWidth + statusItemGap;
    }
    return std::nullopt;
}

void Screen::drawDesktop(Canvas& canvas) const {
    // A calm gradient of blues, darker at the bottom, as a desktop picture.
    const Rect whole = frame();
    const int bands = 64;
    for (int i = 0; i < bands; ++i) {
        // Dividing by one less than the number of bands makes `t` run from exactly 0 at the bottom
        // to 1 at the top.
        const double t = static_cast<double>(i) / (bands - 1);
        canvas.setFillColor({0.20 + 0.25 * t, 0.32 + 0.22 * t, 0.55 + 0.25 * t, 1});
        const double height = whole.size.height / bands;
        // The extra point of height overlaps the next band, which is painted over it, so no seam
        // shows where the edges fall between pixels.
        canvas.fill(Path::rect({{0, i * height}, {whole.size.width, height + 1}}));
    }
}

void Screen::drawWindows(Canvas& canvas) const {
    for (const auto& window : machine_.part<ProgramWindows>().shown()) {
        drawTitledWindow(canvas, window);
    }
}

void Screen::drawMenuBar(Canvas& canvas) const {
    const Rect whole = frame();
    const Rect bar{{0, whole.maxY() - appearance::menuBarHeight},
                   {whole.size.width, appearance::menuBarHeight}};
    canvas.setFillColor({0.965, 0.965, 0.975, 0.86});
    canvas.fill(Path::rect(bar));

    const Color text = role("labelColor");
    const Font regular{appearance::systemFontSize, false};
    const Font bold{appearance::systemFontSize, true};
    // Measured on one fixed text, so all words in a font share the same top whatever letters they
    // hold.
    const auto textTop = [&](const Font& font) { return bar.midY() + measureText("Mg", font).height / 2; };

    // The frontmost application's name and its menus.
    double x = menuBarMargin + 6;
    const std::string name = applicationName(machine_.part<Workspace>().frontmost());
    canvas.drawText(name, bold, text, {x, textTop(bold)});
    x += measureText(name, bold).width + 20;
    for (const std::string_view menu : {"File", "Edit", "View", "Window", "Help"}) {
        canvas.drawText(menu, regular, text, {x, textTop(regular)});
        x += measureText(menu, regular).width + 20;
    }

    // `statusItemFrame` measures the same text in the same font to keep the items clear of the
    // clock; a change here must be made there too.
    const std::string clock = clockText(machine_.localTime(wallClock()));
    const double clockWidth = measureText(clock, regular).width;
    canvas.drawText(clock, regular, text, {bar.maxX() - menuBarMargin - clockWidth, textTop(regular)});

    // The status items, their images drawn as templates in the menu bar's text colour; the one whose
    // menu is open stands out.
    const auto& statusBar = machine_.part<StatusBar>();
    const int open = machine_.part<Menus>().openStatusItem();
    for (const int id : statusBar.items()) {
        const auto itemFrame = statusItemFrame(id);
        const auto state = statusBar.state(id);
        // Painted before the image so that it lies behind it, and also for an item that has no
        // symbol. The inset of -2 widens it by 2 points on each side.
        if (itemFrame && id == open) {
            canvas.setFillColor({0, 0, 0, 0.1});
            canvas.fill(Path::roundedRect(itemFrame->insetBy(-2, 2), 4, 4));
        }
        if (!itemFrame || !state.symbol) {
            continue;
        }
        // A template image takes the bar's text colour and others black, but the disabled look
        // overrides both.
        Color colour = state.templateImage ? text : Color{0, 0, 0, 1};
        if (state.appearsDisabled) {
            colour = role("disabledControlTextColor");
        }
        // Centres a square of 16 points: an item 24 wide leaves 4 on each side.
        const Rect box =
            itemFrame->insetBy((itemFrame->size.width - 16) / 2, (itemFrame->size.height - 16) / 2);
        symbols::draw(canvas, *state.symbol, box, colour);
    }
}

Image Screen::render() {
    if (!exists()) {
        return Image(1, 1);
    }
    const Rect whole = frame();
    // Rounded, because a plain cast would cut a product just below a whole number, such as
    // 2879.9999, down to 2879.
    Image image(static_cast<int>(std::lround(whole.size.width * scale())),
                static_cast<int>(std::lround(whole.size.height * scale())));
    Canvas canvas(image, scale());
    drawDesktop(canvas);
    drawWindows(canvas);
    drawMenuBar(canvas);
    machine_.part<Menus>().draw(canvas);
    return image;
}

std::optional<std::string> Screen::screenshot(const std::filesystem::path& path) {
    if (!exists()) {
        return std::string("the machine has no screen");
    }
    // Named as a person reads them: a file in the simulated home with "~" for the home.
    const auto shown = machine_.part<UserFiles>().display(path);
    // An error here means the file was not written, so the stamp and the report below are skipped.
    // The full path in its text is swapped for the short form.
    if (auto error = render().writePng(path)) {
        if (const auto at = error->find(path.string()); at != std::string::npos) {
            error->replace(at, path.string().size(), shown);
        }
        return error;
    }
    machine_.stampFile(path);
    machine_.report(LineKind::system, "screenshot written: " + shown);
    return std::nullopt;
}

} // namespace sim
