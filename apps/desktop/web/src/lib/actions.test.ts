import { describe, expect, it } from "vitest";
import { errorMessage, runUserAction } from "./actions";

function recordingHooks() {
  const events: string[] = [];
  return {
    events,
    hooks: {
      setErrorText: (text: string | null) => events.push(`error:${text ?? "none"}`),
      setBusy: (busy: boolean) => events.push(`busy:${busy}`),
    },
  };
}

describe("errorMessage", () => {
  it.each([
    ["an error's message", new Error("aead authentication failed"), "aead authentication failed"],
    ["a native rejection text as it came", "invalid base64 payload", "invalid base64 payload"],
    ["the text form of anything else", 42, "42"],
    ["an error subclass's message", new TypeError("Failed to fetch"), "Failed to fetch"],
  ])("shows %s", (_what, failure, expected) => {
    expect(errorMessage(failure)).toBe(expected);
  });
});

describe("runUserAction", () => {
  it("clears the banner first, holds busy for the whole run and releases it after success", async () => {
    const { events, hooks } = recordingHooks();
    const succeeded = await runUserAction(hooks, { holdsBusy: true }, async () => {
      events.push("body");
    });
    expect(succeeded).toBe(true);
    expect(events).toEqual(["busy:true", "error:none", "body", "busy:false"]);
  });

  it("shows a failure's message and still releases busy", async () => {
    const { events, hooks } = recordingHooks();
    const succeeded = await runUserAction(hooks, { holdsBusy: true }, async () => {
      throw "保存先フォルダが見つかりません";
    });
    expect(succeeded).toBe(false);
    expect(events).toEqual(["busy:true", "error:none", "error:保存先フォルダが見つかりません", "busy:false"]);
  });

  it("leaves busy alone for actions that run without it", async () => {
    const { events, hooks } = recordingHooks();
    await runUserAction(hooks, { holdsBusy: false }, () => {
      throw new Error("identifier outside the rules");
    });
    expect(events).toEqual(["error:none", "error:identifier outside the rules"]);
  });
});
