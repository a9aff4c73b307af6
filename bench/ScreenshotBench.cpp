// A screenshot as the demo takes one: a screen of 1512 × 982 points at scale 2 (3024 × 1964 pixels)
// with the desktop's bands of colour, the menu bar and an open menu casting its soft shadow. Three
// cases: the shadow alone (the blur of the shape's coverage), the whole picture drawn on a fresh image,
// and the finished picture written as a PNG file.
//
// Reported: the time of one case, and for the PNG its size in bytes (`bytes`).
#include "Simulator/System/Graphics.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

namespace {

constexpr double screenWidth = 1512;
constexpr double screenHeight = 982;
constexpr double screenScale = 2;
// The demo's status menu: where it opens, below the menu bar at the right, and its size.
const sim::Rect menuFrame{{1075, 740}, {212, 218}};

sim::Image screenImage() {
    return sim::Image(static_cast<int>(screenWidth * screenScale),
                      static_cast<int>(screenHeight * screenScale));
}

// The shadow of the open menu (as Menus draws it), on what is already there.
void drawMenuWithShadow(sim::Canvas& canvas) {
    canvas.save();
    canvas.setShadow(sim::Shadow{{0, 0, 0, 0.3}, {0, -6}, 20});
    canvas.setFillColor({0.955, 0.955, 0.96, 1});
    canvas.fill(sim::Path::roundedRect(menuFrame, 7, 7));
    canvas.restore();
}

void drawScreen(sim::Canvas& canvas) {
    const int bands = 64;
    for (int i = 0; i < bands; ++i) {
        const double t = static_cast<double>(i) / (bands - 1);
        canvas.setFillColor({0.20 + 0.25 * t, 0.32 + 0.22 * t, 0.55 + 0.25 * t, 1});
        const double height = screenHeight / bands;
        canvas.fill(sim::Path::rect({{0, i * height}, {screenWidth, height + 1}}));
    }
    canvas.setFillColor({0.965, 0.965, 0.975, 0.86});
    canvas.fill(sim::Path::rect({{0, screenHeight - 24}, {screenWidth, 24}}));
    const sim::Font font{13, false};
    double x = 20;
    for (const char* menu : {"Safari", "File", "Edit", "View", "Window", "Help"}) {
        canvas.drawText(menu, font, {0, 0, 0, 0.85}, {x, screenHeight - 4});
        x += sim::measureText(menu, font).width + 20;
    }
    drawMenuWithShadow(canvas);
    double y = menuFrame.maxY() - 6;
    for (const char* item : {"Motion", "Precision", "Scroll Wheel", "Buttons", "Open at Login",
                             "Hide from Menu Bar", "Quit Tavrin"}) {
        canvas.drawText(item, font, {0, 0, 0, 0.85}, {menuFrame.minX() + 14, y});
        y -= 26;
    }
}

void ScreenshotShadow(benchmark::State& state) {
    auto image = screenImage();
    sim::Canvas canvas(image, screenScale);
    for (auto _ : state) {
        drawMenuWithShadow(canvas);
    }
}
BENCHMARK(ScreenshotShadow)->Unit(benchmark::kMillisecond);

void ScreenshotDraw(benchmark::State& state) {
    for (auto _ : state) {
        auto image = screenImage();
        sim::Canvas canvas(image, screenScale);
        drawScreen(canvas);
        benchmark::DoNotOptimize(image.pixel(0, 0));
    }
}
BENCHMARK(ScreenshotDraw)->Unit(benchmark::kMillisecond);

void ScreenshotPng(benchmark::State& state) {
    auto image = screenImage();
    {
        sim::Canvas canvas(image, screenScale);
        drawScreen(canvas);
    }
    const auto path = std::filesystem::temp_directory_path() /
                      ("tavrin-bench-screenshot-" + std::to_string(getpid()) + ".png");
    for (auto _ : state) {
        if (const auto error = image.writePng(path)) {
            state.SkipWithError(error->c_str());
            break;
        }
    }
    std::error_code error;
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path, error));
    std::filesystem::remove(path, error);
}
BENCHMARK(ScreenshotPng)->Unit(benchmark::kMillisecond);

} // namespace
