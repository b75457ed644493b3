import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { applyPatch, initialAppState, type AppState, type StatePatch, type TtlMode } from "../lib/appState";
import { TtlPicker } from "./TtlPicker";

let latest: AppState | null = null;

function Picker({ ttlMode = "dial", sendTtlSecs }: { ttlMode?: TtlMode; sendTtlSecs: number }) {
  const [state, setState] = useState<AppState>(() => ({ ...initialAppState("th_test"), ttlMode, sendTtlSecs }));
  latest = state;
  const patchState = (patch: StatePatch) => setState((current) => applyPatch(current, patch));
  return <TtlPicker ttlMode={state.ttlMode} sendTtlSecs={state.sendTtlSecs} patchState={patchState} />;
}

function drums() {
  return ["有効期限 時間", "有効期限 分", "有効期限 秒"].map((name) => screen.getByRole("spinbutton", { name }));
}

function shownDial(): string {
  return drums().map((drum) => drum.textContent).join(":");
}

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("TtlPicker", () => {
  it("shows the expiry on three drums with their ranges, names and the live read-out", () => {
    render(<Picker sendTtlSecs={3_661} />);
    const card = screen.getByRole("region", { name: "時限消滅期限設定" });
    expect(card.classList.contains("ttl-picker-card")).toBe(true);
    expect(shownDial()).toBe("01:01:01");
    expect(drums().map((drum) => [drum.getAttribute("aria-valuemin"), drum.getAttribute("aria-valuemax"), drum.getAttribute("aria-valuenow")]))
      .toEqual([["0", "6", "1"], ["0", "59", "1"], ["0", "59", "1"]]);
    expect(drums().every((drum) => drum.tabIndex === 0)).toBe(true);
    expect(screen.getByText("1時間1分1秒で完全消滅（全プラン共通）")).toBeTruthy();
    expect(["時 (00-06)", "分 (00-59)", "秒 (00-59)"].every((caption) => screen.queryByText(caption) !== null)).toBe(true);
    expect([...card.querySelectorAll(".ttl-separator")].every((mark) => mark.getAttribute("aria-hidden") === "true")).toBe(true);
  });

  it.each<[string, number, string, string, number]>([
    ["seconds up carries into the hour", 3_599, "秒を1増やす", "01:00:00", 3_600],
    ["seconds down borrows from the hour", 3_600, "秒を1減らす", "00:59:59", 3_599],
    ["minutes down from six hours", 21_600, "分を1減らす", "05:59:00", 21_540],
    ["seconds down from six hours", 21_600, "秒を1減らす", "05:59:59", 21_599],
    ["minutes up from 5:59:30 reaches six hours", 21_570, "分を1増やす", "06:00:00", 21_600],
    ["minutes down from 0:01:30 gives the minimum", 90, "分を1減らす", "00:01:00", 60],
    ["hours down from one hour gives the minimum", 3_600, "時間を1減らす", "00:01:00", 60],
    ["hours up", 600, "時間を1増やす", "01:10:00", 4_200],
  ])("a step button: %s", (_name, start, label, shown, secs) => {
    render(<Picker sendTtlSecs={start} />);
    fireEvent.click(button(label));
    expect(shownDial()).toBe(shown);
    expect(latest?.sendTtlSecs).toBe(secs);
  });

  it.each<[number, string[]]>([
    [60, ["時間を1減らす", "分を1減らす", "秒を1減らす"]],
    [61, ["時間を1減らす"]],
    [3_600, []],
    [21_600, ["時間を1増やす", "分を1増やす", "秒を1増やす"]],
  ])("at %s seconds disables exactly %j", (start, disabled) => {
    render(<Picker sendTtlSecs={start} />);
    const labels = ["時間を1増やす", "分を1増やす", "秒を1増やす", "時間を1減らす", "分を1減らす", "秒を1減らす"];
    expect(labels.filter((label) => button(label).disabled)).toEqual(disabled);
  });

  it("steps a drum by the wheel, preventing the page scroll, and clamps at the minimum", () => {
    render(<Picker sendTtlSecs={120} />);
    const [, minutes, seconds] = drums();
    const up = new WheelEvent("wheel", { deltaY: -40, bubbles: true, cancelable: true });
    act(() => {
      minutes.dispatchEvent(up);
    });
    expect(up.defaultPrevented).toBe(true);
    expect(latest?.sendTtlSecs).toBe(180);
    fireEvent.wheel(minutes, { deltaY: 40 });
    fireEvent.wheel(minutes, { deltaY: 40 });
    expect(latest?.sendTtlSecs).toBe(60);
    // Below the minimum the wheel ignores the disabled buttons but the dial still clamps.
    fireEvent.wheel(seconds, { deltaY: 10 });
    expect(latest?.sendTtlSecs).toBe(60);
  });

  it("applies several quick wheel turns each on the value before it", () => {
    render(<Picker sendTtlSecs={60} />);
    const [, , seconds] = drums();
    for (let turn = 0; turn < 5; turn += 1) fireEvent.wheel(seconds, { deltaY: -1 });
    expect(latest?.sendTtlSecs).toBe(65);
  });

  it("steps a focused drum with the arrow keys and lets other keys pass", () => {
    render(<Picker sendTtlSecs={3_600} />);
    const [hours] = drums();
    hours.focus();
    expect(fireEvent.keyDown(hours, { key: "ArrowUp" })).toBe(false);
    expect(latest?.sendTtlSecs).toBe(7_200);
    expect(fireEvent.keyDown(hours, { key: "ArrowDown" })).toBe(false);
    expect(fireEvent.keyDown(hours, { key: "ArrowDown" })).toBe(false);
    expect(latest?.sendTtlSecs).toBe(60);
    expect(fireEvent.keyDown(hours, { key: "Tab" })).toBe(true);
    expect(latest?.sendTtlSecs).toBe(60);
  });

  it("switches modes with their fallbacks, never returning to an earlier dial value", () => {
    render(<Picker sendTtlSecs={900} />);
    const tabs = within(screen.getByRole("tablist", { name: "有効期限モード" })).getAllByRole("tab");
    expect(tabs.map((tab) => [tab.textContent, tab.getAttribute("aria-selected")])).toEqual([
      ["精密ダイアル（最大6時間）", "true"],
      ["長期（24時間・3日・7日）", "false"],
    ]);
    fireEvent.click(tabs[1]);
    expect(latest).toMatchObject({ ttlMode: "long", sendTtlSecs: 86_400 });
    expect(screen.queryAllByRole("spinbutton")).toHaveLength(0);
    expect(screen.getAllByRole("button").map((choice) => choice.textContent)).toEqual([
      "24時間（1日）",
      "3日間",
      "7日間（1週間）",
    ]);
    fireEvent.click(button("3日間"));
    expect(latest).toMatchObject({ ttlMode: "long", sendTtlSecs: 259_200 });
    expect(screen.getByText("3日間で完全消滅（全プラン共通）")).toBeTruthy();
    fireEvent.click(tabs[0]);
    expect(latest).toMatchObject({ ttlMode: "dial", sendTtlSecs: 3_600 });
    expect(shownDial()).toBe("01:00:00");
  });

  it("marks the quick choice equal to the expiry and sets it without changing the mode", () => {
    render(<Picker sendTtlSecs={300} />);
    const active = () => screen.getAllByRole("button").filter((choice) => choice.classList.contains("active"));
    expect(active().map((choice) => choice.textContent)).toEqual(["5分"]);
    fireEvent.click(button("6時間"));
    expect(latest).toMatchObject({ ttlMode: "dial", sendTtlSecs: 21_600 });
    expect(active().map((choice) => choice.textContent)).toEqual(["6時間"]);
    fireEvent.click(button("秒を1減らす"));
    expect(active()).toEqual([]);
  });
});
