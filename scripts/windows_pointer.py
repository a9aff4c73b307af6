"""Windows 10's pointer at its default speed, as the registry's default curves give it, and the reading of
measurement files; shared by scripts/plot-measurement and scripts/windows-match.

With "Enhance pointer precision" on, Windows takes each report's counts (it never learns the mouse's
resolution), reads the smooth-mouse curve (SmoothMouseXCurve, SmoothMouseYCurve of the registry) at a
third and a half of them, and moves the pointer 0.8 times the curve's value in pixels, at its default
speed (10 of 20, multiplier 1). With it off, a count is a pixel at the default speed.
"""

import json

# HKCU\\Control Panel\\Mouse, the default SmoothMouseXCurve and SmoothMouseYCurve, 16.16 fixed point.
SMOOTH_MOUSE_X = [0x0, 0x6E15, 0x14000, 0x3DC29, 0x280000]
SMOOTH_MOUSE_Y = [0x0, 0x111FD, 0x42400, 0x12FC00, 0x1BBC000]
CURVE_X = [v / 65536 for v in SMOOTH_MOUSE_X]
CURVE_Y = [v / 65536 for v in SMOOTH_MOUSE_Y]
COUNTS_PER_CURVE_UNIT = 3.5
PIXELS_PER_CURVE_UNIT = 0.8


def smooth_curve(x):
    """The registry curve at x, joined by straight lines, continued along its last segment."""
    for i in range(1, len(CURVE_X)):
        if x <= CURVE_X[i] or i == len(CURVE_X) - 1:
            x0, x1, y0, y1 = CURVE_X[i - 1], CURVE_X[i], CURVE_Y[i - 1], CURVE_Y[i]
            return y0 + (x - x0) * (y1 - y0) / (x1 - x0)
    return 0.0


def pixels_per_count(counts_per_report, precision=True):
    """Pixels the pointer moves per count for a report of `counts_per_report` counts."""
    if not precision:
        return 1.0
    if counts_per_report <= 0:
        return PIXELS_PER_CURVE_UNIT * CURVE_Y[1] / CURVE_X[1] / COUNTS_PER_CURVE_UNIT
    return PIXELS_PER_CURVE_UNIT * smooth_curve(counts_per_report / COUNTS_PER_CURVE_UNIT) / counts_per_report


def is_precision(mode):
    """Whether a measurement's mode text stands for Windows-like acceleration."""
    return mode == "Precision on"


class MeasurementError(Exception):
    pass


def read_measurement(path):
    """A measurement file as a dictionary: mode, slider, hz, scale (the display's, 0 when unknown) and
    points, a list of (counts a second, points per count, counts a report, windows) for each bin."""
    try:
        with open(path, encoding="utf-8") as file:
            document = json.load(file)
    except OSError as error:
        raise MeasurementError(f"cannot read {path}: {error.strerror}")
    except json.JSONDecodeError as error:
        raise MeasurementError(f"{path} is not JSON: {error}")
    if not isinstance(document, dict):
        raise MeasurementError(f"{path} is not a measurement file (no JSON object)")
    for key in ("pointer", "pollingHz", "curve"):
        if key not in document:
            raise MeasurementError(f'{path} is not a measurement file (no "{key}")')
    curve = document["curve"]
    if not isinstance(curve, list):
        raise MeasurementError(f'{path}: "curve" is not a list')
    points = []
    for index, entry in enumerate(curve):
        try:
            points.append((float(entry["countsPerSecond"]), float(entry["pointsPerCount"]),
                           float(entry["countsPerReport"]), int(entry["windows"])))
        except (KeyError, TypeError, ValueError):
            raise MeasurementError(f'{path}: curve[{index}] lacks a number "countsPerSecond", '
                                   '"pointsPerCount", "countsPerReport" or "windows"')
    display = document.get("display") if isinstance(document.get("display"), dict) else {}
    try:
        scale = float(display.get("scale", 0) or 0)
    except (TypeError, ValueError):
        scale = 0.0
    try:
        slider = float(document.get("trackingSpeedSlider"))
    except (TypeError, ValueError):
        slider = None
    return {"path": path, "mode": str(document["pointer"]), "hz": float(document["pollingHz"] or 0),
            "slider": slider, "scale": scale, "points": points}


def errors_against_windows(measurement, scale):
    """Each bin's error against Windows in per cent: its pixels per count (points times `scale`) over
    Windows' for the same counts a report, less one; as (counts a second, per cent) pairs."""
    precision = is_precision(measurement["mode"])
    return [(speed, 100 * (ratio * scale / pixels_per_count(per_report, precision) - 1))
            for speed, ratio, per_report, _ in measurement["points"]]
