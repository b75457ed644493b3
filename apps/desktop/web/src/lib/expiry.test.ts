import { describe, expect, it } from "vitest";
import {
  composeTtl,
  dialStepAvailability,
  dialTtlPresets,
  longTtlPresets,
  splitTtl,
  stepTtlDial,
  switchTtlMode,
  ttlLabel,
  type TtlStep,
  type TtlUnit,
} from "./expiry";

const hms = (h: number, m: number, s: number) => h * 3600 + m * 60 + s;

describe("composeTtl", () => {
  it.each([
    ["one hour", [1, 0, 0], 3600],
    ["a full triple", [2, 30, 15], hms(2, 30, 15)],
    ["six hours ignore minutes and seconds", [6, 59, 59], 21_600],
    ["hours above six count as six", [9, 10, 0], 21_600],
    ["fractions are floored", [1.9, 2.7, 3.99], hms(1, 2, 3)],
    ["minutes and seconds above 59 are clamped", [0, 75, 80], hms(0, 59, 59)],
    ["negative parts count as zero", [-3, -1, 90], 60],
    ["below one minute rises to 60", [0, 0, 30], 60],
    ["all zero rises to 60", [0, 0, 0], 60],
    ["not a number counts as zero", [Number.NaN, 5, Number.NaN], 300],
  ])("%s", (_name, [h, m, s], expected) => {
    expect(composeTtl(h, m, s)).toBe(expected);
  });
});

describe("splitTtl", () => {
  it("splits every dial value into hours, minutes and seconds that add up again", () => {
    const wrong: number[] = [];
    for (let v = 60; v <= 21_600; v += 1) {
      const { hours, minutes, seconds } = splitTtl(v);
      const adds = hours * 3600 + minutes * 60 + seconds === v && minutes < 60 && seconds < 60;
      if (!adds || composeTtl(hours, minutes, seconds) !== v) wrong.push(v);
    }
    expect(wrong).toEqual([]);
  });

  it.each([
    [0, { hours: 0, minutes: 1, seconds: 0 }],
    [59.9, { hours: 0, minutes: 1, seconds: 0 }],
    [3661.5, { hours: 1, minutes: 1, seconds: 1 }],
    [86_400, { hours: 6, minutes: 0, seconds: 0 }],
  ])("clamps and floors %s", (v, expected) => {
    expect(splitTtl(v)).toEqual(expected);
  });
});

describe("stepTtlDial", () => {
  it.each<[string, number, TtlUnit, TtlStep, number]>([
    ["seconds up carries into the hour", hms(0, 59, 59), "seconds", 1, hms(1, 0, 0)],
    ["seconds down borrows from the hour", hms(1, 0, 0), "seconds", -1, hms(0, 59, 59)],
    ["minutes down from six hours", hms(6, 0, 0), "minutes", -1, hms(5, 59, 0)],
    ["seconds down from six hours", hms(6, 0, 0), "seconds", -1, hms(5, 59, 59)],
    ["minutes up reaches six hours", hms(5, 59, 30), "minutes", 1, 21_600],
    ["seconds down at the minimum stays", 60, "seconds", -1, 60],
    ["minutes down at the minimum stays", 60, "minutes", -1, 60],
    ["minutes down from 0:01:30 gives the minimum, not 30 s", hms(0, 1, 30), "minutes", -1, 60],
    ["hours down from one hour gives the minimum", hms(1, 0, 0), "hours", -1, 60],
    ["hours down at zero hours keeps the value", hms(0, 42, 7), "hours", -1, hms(0, 42, 7)],
    ["hours up from 5:30 stops at six hours", hms(5, 30, 0), "hours", 1, 21_600],
    ["a long value is stepped from six hours", 259_200, "minutes", -1, hms(5, 59, 0)],
  ])("%s", (_name, start, unit, delta, expected) => {
    expect(stepTtlDial(start, unit, delta)).toBe(expected);
  });

  // A step moves the total by the unit's length, within 60..21,600; only hours down at zero hours stand still.
  it("moves every dial value by exactly one unit within the dial's range", () => {
    const unitSecs: Record<TtlUnit, number> = { hours: 3600, minutes: 60, seconds: 1 };
    const wrong: string[] = [];
    for (let v = 60; v <= 21_600; v += 1) {
      for (const unit of ["hours", "minutes", "seconds"] as const) {
        for (const delta of [1, -1] as const) {
          const standsStill = unit === "hours" && delta === -1 && v < 3600;
          const expected = standsStill ? v : Math.min(21_600, Math.max(60, v + delta * unitSecs[unit]));
          const result = stepTtlDial(v, unit, delta);
          if (result !== expected) wrong.push(`${v} ${unit} ${delta}: ${result} instead of ${expected}`);
        }
      }
    }
    expect(wrong).toEqual([]);
  });
});

describe("ttlLabel", () => {
  it.each([
    [60, "1分"],
    [3661, "1時間1分1秒"],
    [5400, "1時間30分"],
    [21_600, "6時間"],
    [86_400, "24時間（1日）"],
    [172_800, "2日間"],
    [259_200, "3日間"],
    [604_800, "7日間（1週間）"],
    [0, "1分"],
    [45, "1分"],
    [90, "1分30秒"],
    [7_200.9, "2時間"],
    [3_605, "1時間5秒"],
    [10_000_000, "7日間（1週間）"],
    [432_000, "5日間"],
  ])("labels %s seconds as %s", (secs, label) => {
    expect(ttlLabel(secs)).toBe(label);
  });

  // Above the dial, a value that is not whole days is written like a dial value clamped to six hours.
  it("writes a long value that is not whole days as six hours", () => {
    expect(ttlLabel(90_000)).toBe("6時間");
  });

  it("labels every quick choice with its own label", () => {
    for (const preset of [...dialTtlPresets, ...longTtlPresets]) expect(ttlLabel(preset.secs)).toBe(preset.label);
  });
});

describe("switchTtlMode", () => {
  it.each([
    ["dial at one hour to long", "long", 3600, 86_400],
    ["dial at six hours to long", "long", 21_600, 86_400],
    ["long at 24 hours back to dial", "dial", 86_400, 3600],
    ["long at three days to dial", "dial", 259_200, 3600],
    ["long keeps a long value", "long", 259_200, 259_200],
    ["dial keeps a dial value", "dial", 900, 900],
  ] as const)("%s", (_name, mode, start, expected) => {
    expect(switchTtlMode(mode, start)).toEqual({ ttlMode: mode, sendTtlSecs: expected });
  });
});

describe("dialStepAvailability", () => {
  it.each([
    ["the minimum", splitTtl(60), { up: true, hoursDown: false, lowerDown: false }],
    ["0:01:01", splitTtl(61), { up: true, hoursDown: false, lowerDown: true }],
    ["0:02:00", splitTtl(120), { up: true, hoursDown: false, lowerDown: true }],
    ["1:00:00", splitTtl(3600), { up: true, hoursDown: true, lowerDown: true }],
    ["six hours", splitTtl(21_600), { up: false, hoursDown: true, lowerDown: true }],
  ])("at %s", (_name, triple, expected) => {
    const availability = dialStepAvailability(triple);
    for (const unit of ["hours", "minutes", "seconds"] as const) expect(availability.increase[unit]).toBe(expected.up);
    expect(availability.decrease.hours).toBe(expected.hoursDown);
    expect(availability.decrease.minutes).toBe(expected.lowerDown);
    expect(availability.decrease.seconds).toBe(expected.lowerDown);
  });
});
