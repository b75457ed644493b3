import { render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installCopyButtonListeners, type CopyButtonEnvironment } from "../lib/copyButtons";
import { CopyButton } from "./CopyButton";

const shareUrl = "qorzelvar://unseal#id=4f2a&dk=Zm9v";

function renderShareUrl(content = shareUrl) {
  render(
    <div>
      <code id="onetime-share-url">{`  ${content}\n`}</code>
      <CopyButton targetId="onetime-share-url" label="ワンタイム受取キーをコピー" />
    </div>,
  );
  const button = screen.getByRole("button", { name: "ワンタイム受取キーをコピー" });
  const tip = button.nextElementSibling as HTMLElement;
  return { button, tip };
}

function fakeEnvironment(supportsCommandEvents: boolean) {
  const copied: string[] = [];
  const frames: (() => void)[] = [];
  let clipboardFails = false;
  const environment: CopyButtonEnvironment = {
    document,
    writeClipboardText: async (text) => {
      if (clipboardFails) throw new DOMException("Write permission denied.", "NotAllowedError");
      copied.push(text);
    },
    requestAnimationFrame: (callback) => {
      frames.push(callback);
    },
    setTimeout: (callback, delayMs) => window.setTimeout(callback, delayMs),
    clearTimeout: (handle) => window.clearTimeout(handle),
    supportsCommandEvents,
  };
  return {
    environment,
    copied,
    failClipboard: () => {
      clipboardFails = true;
    },
    /** Lets the clipboard promise settle and then runs the pending animation frames. */
    async settle() {
      await vi.advanceTimersByTimeAsync(0);
      for (const frame of frames.splice(0)) frame();
    },
  };
}

function dispatchCommand(button: HTMLElement, target: Element) {
  const event = new Event("command", { bubbles: false, cancelable: true });
  Object.assign(event, { command: "--copy", source: button });
  target.dispatchEvent(event);
}

let uninstall: (() => void) | undefined;

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  uninstall?.();
  uninstall = undefined;
  vi.useRealTimers();
});

describe("CopyButton", () => {
  it("is a --copy command button for its target, labelled コピー, followed by a status tip", () => {
    const { button, tip } = renderShareUrl();
    expect(button.textContent).toBe("コピー");
    expect(button.getAttribute("command")).toBe("--copy");
    expect(button.getAttribute("commandfor")).toBe("onetime-share-url");
    expect(tip.className).toBe("tip");
    expect(tip.getAttribute("role")).toBe("status");
    expect(tip.textContent).toBe("");
  });

  it("copies the target's trimmed text on click and reports success on the next frame", async () => {
    const fake = fakeEnvironment(false);
    uninstall = installCopyButtonListeners(fake.environment);
    const { button, tip } = renderShareUrl();

    button.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.copied).toEqual([shareUrl]);
    expect(button.hasAttribute("data-copied")).toBe(true);
    expect(button.hasAttribute("data-failed")).toBe(false);
    expect(tip.textContent).toBe("");

    await fake.settle();
    expect(tip.textContent).toBe("コピー完了");
  });

  it("alternates a trailing blank so that repeated copies are announced again", async () => {
    const fake = fakeEnvironment(false);
    uninstall = installCopyButtonListeners(fake.environment);
    const { button, tip } = renderShareUrl();

    const texts: (string | null)[] = [];
    for (let copy = 0; copy < 3; copy += 1) {
      button.click();
      await fake.settle();
      texts.push(tip.textContent);
    }
    expect(texts).toEqual(["コピー完了", "コピー完了 ", "コピー完了"]);
  });

  it("reports a refused clipboard write as a failure", async () => {
    const fake = fakeEnvironment(false);
    fake.failClipboard();
    uninstall = installCopyButtonListeners(fake.environment);
    const { button, tip } = renderShareUrl();

    button.click();
    await fake.settle();
    expect(button.hasAttribute("data-failed")).toBe(true);
    expect(button.hasAttribute("data-copied")).toBe(false);
    expect(tip.textContent).toBe("コピー失敗");
  });

  it("does nothing for an empty target", async () => {
    const fake = fakeEnvironment(false);
    uninstall = installCopyButtonListeners(fake.environment);
    const { button, tip } = renderShareUrl(" ");

    button.click();
    await fake.settle();
    expect(fake.copied).toEqual([]);
    expect(button.hasAttribute("data-copied")).toBe(false);
    expect(tip.textContent).toBe("");
  });

  it("copies a text field's value as it stands", async () => {
    const fake = fakeEnvironment(false);
    uninstall = installCopyButtonListeners(fake.environment);
    render(
      <div>
        <textarea id="reverse-inbox-url" defaultValue=" qorzelvar://inbox#inbox=abc " />
        <CopyButton targetId="reverse-inbox-url" label="受取専用ポストキーをコピー" />
      </div>,
    );
    screen.getByRole("button", { name: "受取専用ポストキーをコピー" }).click();
    await fake.settle();
    expect(fake.copied).toEqual([" qorzelvar://inbox#inbox=abc "]);
  });

  it("clears the attributes and the tip 2,000 ms after the last copy", async () => {
    const fake = fakeEnvironment(false);
    uninstall = installCopyButtonListeners(fake.environment);
    const { button, tip } = renderShareUrl();

    button.click();
    await fake.settle();
    await vi.advanceTimersByTimeAsync(1500);
    button.click();
    await fake.settle();

    await vi.advanceTimersByTimeAsync(1999);
    expect(button.hasAttribute("data-copied")).toBe(true);
    expect(tip.textContent).toBe("コピー完了 ");

    await vi.advanceTimersByTimeAsync(1);
    expect(button.hasAttribute("data-copied")).toBe(false);
    expect(button.hasAttribute("data-failed")).toBe(false);
    expect(tip.textContent).toBe("");
  });

  it("ignores a click whose default was prevented", async () => {
    const fake = fakeEnvironment(false);
    uninstall = installCopyButtonListeners(fake.environment);
    const { button } = renderShareUrl();
    button.addEventListener("click", (event) => event.preventDefault());

    button.click();
    await fake.settle();
    expect(fake.copied).toEqual([]);
  });

  it("copies on the command event where the web view has one, and not on the click", async () => {
    const fake = fakeEnvironment(true);
    uninstall = installCopyButtonListeners(fake.environment);
    const { button, tip } = renderShareUrl();

    button.click();
    await fake.settle();
    expect(fake.copied).toEqual([]);

    dispatchCommand(button, document.getElementById("onetime-share-url") as Element);
    await fake.settle();
    expect(fake.copied).toEqual([shareUrl]);
    expect(tip.textContent).toBe("コピー完了");
  });

  it("ignores command events of other commands", async () => {
    const fake = fakeEnvironment(true);
    uninstall = installCopyButtonListeners(fake.environment);
    const { button } = renderShareUrl();
    const event = new Event("command");
    Object.assign(event, { command: "show-modal", source: button });
    document.getElementById("onetime-share-url")?.dispatchEvent(event);
    await fake.settle();
    expect(fake.copied).toEqual([]);
  });

  it("stops copying once the listeners are removed", async () => {
    const fake = fakeEnvironment(false);
    installCopyButtonListeners(fake.environment)();
    const { button } = renderShareUrl();
    button.click();
    await fake.settle();
    expect(fake.copied).toEqual([]);
  });
});
