import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { App } from "./App";
import { browserFallbackStatus, nativeHostGlobalName } from "./lib/nativeBridge";
import { createFakeHost, type HostAnswer } from "./test/fakeHost";

function injectHost(answers: Record<string, HostAnswer>) {
  const fake = createFakeHost(answers);
  Reflect.set(globalThis, nativeHostGlobalName, fake.host);
  return fake;
}

afterEach(() => {
  Reflect.deleteProperty(globalThis, nativeHostGlobalName);
});

describe("App", () => {
  it("shows the frame on the send screen with the status that came through the bridge", async () => {
    const { calls } = injectHost({
      zero_footprint_status: { ...browserFallbackStatus, localDbBytes: 4096 },
      load_team_credential: null,
      save_team_credential: true,
    });
    render(<App />);

    expect(await screen.findByText("残存 4096 B · Wire v2 PQC")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "送信" })).toBeTruthy();
    expect(screen.getByRole("img", { name: "Qor-Zelvar" }).getAttribute("src")).toBe(
      "/brand/qor_zelvar_v1_obsidian_glass.png",
    );
    const navigation = screen.getByRole("navigation", { name: "メインナビゲーション" });
    expect([...navigation.querySelectorAll("button")].map((button) => button.textContent)).toEqual([
      "送信",
      "受信",
      "受取ポスト",
    ]);
    expect(screen.getByRole("button", { name: "送信" }).getAttribute("aria-current")).toBe("page");
    expect(screen.getByText("Security Tips — 完全消滅・スクショ遮断・安全な保存の要点")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();

    await waitFor(() => expect(calls.some(({ command }) => command === "save_team_credential")).toBe(true));
    const saved = calls.find(({ command }) => command === "save_team_credential")?.args;
    expect(saved).toMatchObject({ credential: { defaultVaultDir: null } });
    expect((saved?.credential as { tenantHash: string }).tenantHash).toMatch(/^th_[0-9a-f]{32}$/);
  });

  it("outside the desktop host shows 0 bytes", async () => {
    render(<App />);
    expect(await screen.findByText("残存 0 B · Wire v2 PQC")).toBeTruthy();
  });

  it.each([
    ["受信", "受信", "Security Tips — 受信・スクショ遮断・安全な保存の要点"],
    ["受取ポスト", "受取ポスト", null],
    ["設定・プラン", "設定・プラン", null],
  ])("switches to the screen of %s and marks its button", async (button, heading, tipsSummary) => {
    render(<App />);
    fireEvent.click(screen.getByRole("button", { name: button }));
    expect(screen.getByRole("heading", { name: heading })).toBeTruthy();
    expect(screen.getByRole("button", { name: button }).getAttribute("aria-current")).toBe("page");
    expect(screen.getByRole("button", { name: "送信" }).getAttribute("aria-current")).toBeNull();
    if (tipsSummary !== null) expect(screen.getByText(tipsSummary)).toBeTruthy();
    await screen.findByText("残存 0 B · Wire v2 PQC");
  });

  it("lists the five security tips as a bold title, a colon and the body", () => {
    render(<App />);
    const items = [...document.querySelectorAll(".tips-card li")];
    expect(items).toHaveLength(5);
    expect(items[4].querySelector("strong")?.textContent).toBe("緊急運用：誤送信「緊急消滅」・Duress PIN");
    expect(items[4].textContent).toBe(
      "緊急運用：誤送信「緊急消滅」・Duress PIN: 受取キー共有後の即時取消には「緊急消滅（即時破棄）」ボタン、強制開示対策には 1,024 B 定数応答の Duress PIN を備えています。",
    );
  });
});
