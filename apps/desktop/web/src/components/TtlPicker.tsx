import { useCallback, useEffect, useRef, type KeyboardEvent } from "react";
import type { TtlMode, StatePatch } from "../lib/appState";
import {
  dialStepAvailability,
  dialTtlPresets,
  longTtlPresets,
  splitTtl,
  stepTtlDial,
  switchTtlMode,
  ttlLabel,
  twoDigits,
  type TtlPreset,
  type TtlStep,
  type TtlUnit,
} from "../lib/expiry";

export interface TtlPickerProps {
  ttlMode: TtlMode;
  sendTtlSecs: number;
  patchState: (patch: StatePatch) => void;
}

interface DrumTexts {
  name: string;
  max: number;
  increase: string;
  decrease: string;
  caption: string;
}

const drumTexts: Record<TtlUnit, DrumTexts> = {
  hours: { name: "有効期限 時間", max: 6, increase: "時間を1増やす", decrease: "時間を1減らす", caption: "時 (00-06)" },
  minutes: { name: "有効期限 分", max: 59, increase: "分を1増やす", decrease: "分を1減らす", caption: "分 (00-59)" },
  seconds: { name: "有効期限 秒", max: 59, increase: "秒を1増やす", decrease: "秒を1減らす", caption: "秒 (00-59)" },
};

interface DrumProps {
  unit: TtlUnit;
  value: number;
  canIncrease: boolean;
  canDecrease: boolean;
  onStep(unit: TtlUnit, delta: TtlStep): void;
}

function Drum({ unit, value, canIncrease, canDecrease, onStep }: DrumProps) {
  const texts = drumTexts[unit];
  const drumRef = useRef<HTMLDivElement>(null);

  // React registers wheel listeners as passive, where preventing the page scroll has no effect.
  useEffect(() => {
    const drum = drumRef.current;
    if (drum === null) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      onStep(unit, event.deltaY < 0 ? 1 : -1);
    };
    drum.addEventListener("wheel", onWheel, { passive: false });
    return () => drum.removeEventListener("wheel", onWheel);
  }, [unit, onStep]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return;
    event.preventDefault();
    onStep(unit, event.key === "ArrowUp" ? 1 : -1);
  };

  return (
    <div className="ttl-drum-column">
      <button type="button" className="ttl-step" aria-label={texts.increase} disabled={!canIncrease}
        onClick={() => onStep(unit, 1)}>
        ▲
      </button>
      <div
        ref={drumRef}
        className="ttl-drum"
        role="spinbutton"
        tabIndex={0}
        aria-label={texts.name}
        aria-valuemin={0}
        aria-valuemax={texts.max}
        aria-valuenow={value}
        aria-valuetext={twoDigits(value)}
        onKeyDown={onKeyDown}
      >
        {twoDigits(value)}
      </div>
      <button type="button" className="ttl-step" aria-label={texts.decrease} disabled={!canDecrease}
        onClick={() => onStep(unit, -1)}>
        ▼
      </button>
      <span className="ttl-drum-caption">{texts.caption}</span>
    </div>
  );
}

function QuickChoices({ presets, sendTtlSecs, onChoose }: {
  presets: readonly TtlPreset[];
  sendTtlSecs: number;
  onChoose(secs: number): void;
}) {
  return (
    <div className="ttl-presets">
      {presets.map((preset) => {
        const active = preset.secs === sendTtlSecs;
        return (
          <button key={preset.secs} type="button" className={active ? "ttl-preset active" : "ttl-preset"}
            aria-pressed={active} onClick={() => onChoose(preset.secs)}>
            {preset.label}
          </button>
        );
      })}
    </div>
  );
}

/** The mandatory expiry of a one-time link: a precise dial up to six hours, or presets of one to seven days. */
export function TtlPicker({ ttlMode, sendTtlSecs, patchState }: TtlPickerProps) {
  const triple = splitTtl(sendTtlSecs);
  const availability = dialStepAvailability(triple);
  // Steps read the expiry as it stands when applied, so quick wheel turns do not build on a stale value.
  const step = useCallback(
    (unit: TtlUnit, delta: TtlStep) =>
      patchState((state) => ({ sendTtlSecs: stepTtlDial(state.sendTtlSecs, unit, delta) })),
    [patchState],
  );
  const chooseMode = (mode: TtlMode) => patchState((state) => switchTtlMode(mode, state.sendTtlSecs));
  const choose = (secs: number) => patchState({ sendTtlSecs: secs });

  return (
    <section className="card ttl-picker-card" aria-label="時限消滅期限設定">
      <div className="ttl-mode-row">
        <div className="segmented ttl-mode-tabs" role="tablist" aria-label="有効期限モード">
          <button type="button" role="tab" aria-selected={ttlMode === "dial"}
            className={ttlMode === "dial" ? "segment active" : "segment"} onClick={() => chooseMode("dial")}>
            精密ダイアル（最大6時間）
          </button>
          <button type="button" role="tab" aria-selected={ttlMode === "long"}
            className={ttlMode === "long" ? "segment active" : "segment"} onClick={() => chooseMode("long")}>
            長期（24時間・3日・7日）
          </button>
        </div>
        <span className="ttl-readout" aria-live="polite">
          {ttlLabel(sendTtlSecs)}で完全消滅（全プラン共通）
        </span>
      </div>
      {ttlMode === "dial" ? (
        <>
          <div className="ttl-dial">
            <Drum unit="hours" value={triple.hours} canIncrease={availability.increase.hours}
              canDecrease={availability.decrease.hours} onStep={step} />
            <span className="ttl-separator" aria-hidden="true">:</span>
            <Drum unit="minutes" value={triple.minutes} canIncrease={availability.increase.minutes}
              canDecrease={availability.decrease.minutes} onStep={step} />
            <span className="ttl-separator" aria-hidden="true">:</span>
            <Drum unit="seconds" value={triple.seconds} canIncrease={availability.increase.seconds}
              canDecrease={availability.decrease.seconds} onStep={step} />
          </div>
          <QuickChoices presets={dialTtlPresets} sendTtlSecs={sendTtlSecs} onChoose={choose} />
        </>
      ) : (
        <QuickChoices presets={longTtlPresets} sendTtlSecs={sendTtlSecs} onChoose={choose} />
      )}
    </section>
  );
}
