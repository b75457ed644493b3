import type { TtlMode } from "./appState";

/** The least expiry that the seal command accepts. */
export const minTtlSecs = 60;
/** The precise dial reaches six hours. */
export const maxDialTtlSecs = 21_600;
/** The long mode reaches seven days, the most that the seal command accepts. */
export const maxTtlSecs = 604_800;

const maxDialHours = 6;
const secsPerHour = 3_600;
const secsPerMinute = 60;
const secsPerDay = 86_400;

/** Where a mode switch lands when the current expiry does not belong to the chosen mode. */
const dialFallbackSecs = 3_600;
const longFallbackSecs = 86_400;

export interface TtlPreset {
  label: string;
  secs: number;
}

export const dialTtlPresets: readonly TtlPreset[] = [
  { label: "1分", secs: 60 },
  { label: "5分", secs: 300 },
  { label: "15分", secs: 900 },
  { label: "1時間", secs: 3_600 },
  { label: "3時間", secs: 10_800 },
  { label: "6時間", secs: 21_600 },
];

export const longTtlPresets: readonly TtlPreset[] = [
  { label: "24時間（1日）", secs: 86_400 },
  { label: "3日間", secs: 259_200 },
  { label: "7日間（1週間）", secs: 604_800 },
];

export type TtlUnit = "hours" | "minutes" | "seconds";
export type TtlStep = 1 | -1;

export interface TtlTriple {
  hours: number;
  minutes: number;
  seconds: number;
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

// NaN would slip through Math.min/Math.max; it counts as the lowest value so the result stays in range.
function flooredOrZero(value: number): number {
  const floored = Math.floor(value);
  return Number.isNaN(floored) ? 0 : floored;
}

/** Seconds of a dial position, always within 60..21,600; six hours ignore the minutes and seconds. */
export function composeTtl(hours: number, minutes: number, seconds: number): number {
  const h = clamp(flooredOrZero(hours), 0, maxDialHours);
  if (h === maxDialHours) return maxDialTtlSecs;
  const m = clamp(flooredOrZero(minutes), 0, 59);
  const s = clamp(flooredOrZero(seconds), 0, 59);
  return clamp(h * secsPerHour + m * secsPerMinute + s, minTtlSecs, maxDialTtlSecs);
}

/** The dial position of an expiry; values outside the dial's range are clamped into it first. */
export function splitTtl(secs: number): TtlTriple {
  const v = clamp(flooredOrZero(secs), minTtlSecs, maxDialTtlSecs);
  return {
    hours: Math.floor(v / secsPerHour),
    minutes: Math.floor((v % secsPerHour) / secsPerMinute),
    seconds: v % secsPerMinute,
  };
}

/**
 * The expiry after one step of one drum. Carries always run upward; a borrow happens only when a higher unit is
 * above zero, so stepping down at the bottom of a unit stays there instead of wrapping.
 */
export function stepTtlDial(sendTtlSecs: number, unit: TtlUnit, delta: TtlStep): number {
  let { hours: h, minutes: m, seconds: s } = splitTtl(sendTtlSecs);
  if (unit === "hours") {
    h = clamp(h + delta, 0, maxDialHours);
  } else if (unit === "minutes") {
    const nextMinutes = m + delta;
    if (nextMinutes > 59) {
      m = 0;
      h = Math.min(maxDialHours, h + 1);
    } else if (nextMinutes < 0) {
      if (h > 0) {
        m = 59;
        h -= 1;
      } else {
        m = 0;
      }
    } else {
      m = nextMinutes;
    }
  } else {
    const nextSeconds = s + delta;
    if (nextSeconds > 59) {
      s = 0;
      m += 1;
      if (m > 59) {
        m = 0;
        h = Math.min(maxDialHours, h + 1);
      }
    } else if (nextSeconds < 0) {
      if (m > 0 || h > 0) {
        s = 59;
        m -= 1;
        if (m < 0) {
          m = 59;
          h = Math.max(0, h - 1);
        }
      } else {
        s = 0;
      }
    } else {
      s = nextSeconds;
    }
  }
  return composeTtl(h, m, s);
}

/** A Japanese label of an expiry, as the picker's read-out and the recipient notice write it. */
export function ttlLabel(secs: number): string {
  const v = clamp(flooredOrZero(secs), minTtlSecs, maxTtlSecs);
  if (v === 604_800) return "7日間（1週間）";
  if (v === 259_200) return "3日間";
  if (v === 86_400) return "24時間（1日）";
  if (v > maxDialTtlSecs && v % secsPerDay === 0) return `${v / secsPerDay}日間`;
  const { hours, minutes, seconds } = splitTtl(v);
  const parts: string[] = [];
  if (hours > 0) parts.push(`${hours}時間`);
  if (minutes > 0) parts.push(`${minutes}分`);
  if (seconds > 0) parts.push(`${seconds}秒`);
  return parts.length > 0 ? parts.join("") : "1分";
}

/** Choosing a mode tab: an expiry that the chosen mode cannot show jumps to that mode's fallback. */
export function switchTtlMode(mode: TtlMode, sendTtlSecs: number): { ttlMode: TtlMode; sendTtlSecs: number } {
  if (mode === "dial") {
    return { ttlMode: mode, sendTtlSecs: sendTtlSecs > maxDialTtlSecs ? dialFallbackSecs : sendTtlSecs };
  }
  return { ttlMode: mode, sendTtlSecs: sendTtlSecs <= maxDialTtlSecs ? longFallbackSecs : sendTtlSecs };
}

export interface DialStepAvailability {
  increase: Record<TtlUnit, boolean>;
  decrease: Record<TtlUnit, boolean>;
}

/** Which step buttons are usable at a dial position (wheel and keys ignore this; the dial clamps). */
export function dialStepAvailability({ hours, minutes, seconds }: TtlTriple): DialStepAvailability {
  const canIncrease = hours < maxDialHours;
  const atMinimum = hours === 0 && minutes <= 1 && seconds === 0;
  return {
    increase: { hours: canIncrease, minutes: canIncrease, seconds: canIncrease },
    decrease: { hours: hours > 0, minutes: !atMinimum, seconds: !atMinimum },
  };
}

/** A drum's value as shown: two digits with a leading zero. */
export function twoDigits(value: number): string {
  return String(value).padStart(2, "0");
}
