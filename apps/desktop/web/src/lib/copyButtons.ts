export const copyCommand = "--copy";
export const copyResetDelayMs = 2000;
export const copySucceededText = "コピー完了";
export const copyFailedText = "コピー失敗";

/** What the copy buttons need from the web view, so that tests can drive the clipboard, frames and timers. */
export interface CopyButtonEnvironment {
  document: Document;
  writeClipboardText(text: string): Promise<void>;
  requestAnimationFrame(callback: () => void): void;
  setTimeout(callback: () => void, delayMs: number): number;
  clearTimeout(handle: number): void;
  /** Whether the web view dispatches command events for `command`/`commandfor` buttons. */
  supportsCommandEvents: boolean;
}

export function browserCopyButtonEnvironment(document: Document): CopyButtonEnvironment {
  const view = document.defaultView ?? window;
  return {
    document,
    writeClipboardText: (text) => view.navigator.clipboard.writeText(text),
    requestAnimationFrame: (callback) => {
      view.requestAnimationFrame(() => callback());
    },
    setTimeout: (callback, delayMs) => view.setTimeout(callback, delayMs),
    clearTimeout: (handle) => view.clearTimeout(handle),
    supportsCommandEvents: typeof Reflect.get(view, "CommandEvent") === "function",
  };
}

function textToCopy(target: Element): string {
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) return target.value;
  // innerText is the rendered text; environments without layout only offer textContent.
  const rendered = target instanceof HTMLElement && typeof target.innerText === "string"
    ? target.innerText
    : target.textContent ?? "";
  return rendered.trim();
}

/**
 * Installs the document-level listeners behind every copy button and returns their removal.
 * A live region announces only changes, so a tip text equal to the last one written gets a blank appended.
 */
export function installCopyButtonListeners(environment: CopyButtonEnvironment): () => void {
  const { document } = environment;
  const resetTimers = new WeakMap<HTMLButtonElement, number>();
  let lastTipText = "";

  async function copyFrom(button: HTMLButtonElement, target: Element): Promise<void> {
    const text = textToCopy(target);
    if (text.length === 0) return;
    let succeeded: boolean;
    try {
      await environment.writeClipboardText(text);
      succeeded = true;
    } catch {
      succeeded = false;
    }
    showOutcome(button, succeeded);
  }

  function showOutcome(button: HTMLButtonElement, succeeded: boolean): void {
    const pendingReset = resetTimers.get(button);
    if (pendingReset !== undefined) environment.clearTimeout(pendingReset);
    button.removeAttribute("data-copied");
    button.removeAttribute("data-failed");
    const tip = button.nextElementSibling;
    if (tip !== null) {
      tip.textContent = "";
      // Reading the width forces a layout, so the tip's animation starts again for a repeated copy.
      void button.offsetWidth;
      button.setAttribute(succeeded ? "data-copied" : "data-failed", "");
      environment.requestAnimationFrame(() => {
        let text = succeeded ? copySucceededText : copyFailedText;
        if (text === lastTipText) text += " ";
        lastTipText = text;
        tip.textContent = text;
      });
    }
    resetTimers.set(
      button,
      environment.setTimeout(() => {
        resetTimers.delete(button);
        button.removeAttribute("data-copied");
        button.removeAttribute("data-failed");
        if (tip !== null) tip.textContent = "";
      }, copyResetDelayMs),
    );
  }

  function onCommand(event: Event): void {
    if (Reflect.get(event, "command") !== copyCommand) return;
    const source: unknown = Reflect.get(event, "source");
    const target = event.target;
    if (!(source instanceof HTMLButtonElement) || !(target instanceof Element)) return;
    void copyFrom(source, target);
  }

  function onClick(event: MouseEvent): void {
    if (event.defaultPrevented || !(event.target instanceof Element)) return;
    const button = event.target.closest(`button[command="${copyCommand}"]`);
    if (!(button instanceof HTMLButtonElement)) return;
    const targetId = button.getAttribute("commandfor");
    const target = targetId === null ? null : document.getElementById(targetId);
    if (target === null) return;
    void copyFrom(button, target);
  }

  if (environment.supportsCommandEvents) {
    document.addEventListener("command", onCommand, { capture: true });
    return () => document.removeEventListener("command", onCommand, { capture: true });
  }
  document.addEventListener("click", onClick);
  return () => document.removeEventListener("click", onClick);
}
