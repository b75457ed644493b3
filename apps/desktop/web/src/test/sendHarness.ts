import { runUserAction } from "../lib/actions";
import type { Attachment } from "../lib/appRecords";
import { applyPatch, initialAppState, type AppState, type StatePatch } from "../lib/appState";
import type { SealedV2LinkDto } from "../lib/bridgeRecords";
import type { FetchFn } from "../lib/deps";
import { createNativeBridge, type NativeBridge } from "../lib/nativeBridge";
import type { ScreenContext } from "../lib/screenContext";
import { createFakeHost, type HostAnswer } from "./fakeHost";

export const testEdgeUrl = "https://edge.example.test";
export const testTenantHash = `th_${"5a".repeat(16)}`;

/** A version 2 wire as the seal command would return it: "QORZ", version 2, then body bytes. */
export const sampleWire = Uint8Array.from([0x51, 0x4f, 0x52, 0x5a, 0x02, 0x00, 0x10, 0xff, 0x7e, 0x01]);

export function sealedLink(overrides: Partial<SealedV2LinkDto> = {}): SealedV2LinkDto {
  return {
    envelopeIdHex: "0123456789abcdef0123456789abcdef",
    wireBytesB64: Buffer.from(sampleWire).toString("base64"),
    ciphertextSha256Hex: "ab".repeat(32),
    dkFragment: "dk".repeat(64),
    shareUrl: `qorzelvar://unseal#id=0123456789abcdef0123456789abcdef&dk=${"dk".repeat(64)}`,
    chunkCount: 1,
    ciphertextBytes: sampleWire.length,
    originalBytes: 3,
    compressed: false,
    compressedBodyBytes: 3,
    pinProtected: false,
    duressPinConfigured: false,
    burnOnReceive: true,
    viewOnlyNoSave: false,
    expiresAtUnix: 1_800_000_000,
    serverShardKsHex: "cd".repeat(32),
    unsealVerifierHex: "11".repeat(32),
    duressVerifierHex: "22".repeat(32),
    panicBurnTokenHex: "33".repeat(32),
    panicVerifierHex: "44".repeat(32),
    zeroizeEnforced: true,
    elapsedMicros: 4321,
    ...overrides,
  };
}

export function attachment(name: string, mimeType: string, bytes: number[]): Attachment {
  return { name, mimeType, bytes: Uint8Array.from(bytes) };
}

export interface SendHarnessOptions {
  state?: Partial<AppState>;
  host?: Record<string, HostAnswer>;
  fetchFn?: FetchFn;
}

const noNetwork: FetchFn = async (url) => {
  throw new Error(`unexpected request to ${url}`);
};

/**
 * A screen context over a plain state object, run by the same action rules as App, with the real bridge wrappers
 * talking to a fake host. The payload buffers handed to the seal are kept, so tests can see that they were wiped.
 */
export function createSendHarness(options: SendHarnessOptions = {}) {
  let state: AppState = {
    ...initialAppState(testTenantHash),
    edgeUrl: testEdgeUrl,
    ...options.state,
  };
  const busyChanges: boolean[] = [];
  const sealedPayloads: Uint8Array[] = [];
  const fake = createFakeHost(options.host ?? {});
  const realBridge = createNativeBridge(() => fake.host);
  const bridge: NativeBridge = {
    ...realBridge,
    sealV2OneTimeLink: (input) => {
      sealedPayloads.push(input.payloadBytes);
      return realBridge.sealV2OneTimeLink(input);
    },
  };
  const patchState = (patch: StatePatch) => {
    state = applyPatch(state, patch);
  };
  const screen: ScreenContext = {
    get state() {
      return state;
    },
    patchState,
    runAction: (holdsBusy, body) =>
      runUserAction(
        {
          setErrorText: (errorText) => patchState({ errorText }),
          setBusy: (busy) => {
            busyChanges.push(busy);
            patchState({ busy });
          },
        },
        { holdsBusy },
        body,
      ),
    deps: { nowMs: () => Date.UTC(2026, 11, 19, 8, 0, 0), fetchFn: options.fetchFn ?? noNetwork },
    bridge,
    viewerRef: { current: null },
    stagedRef: { current: [] },
  };
  return {
    screen,
    get state() {
      return state;
    },
    patchState,
    hostCalls: fake.calls,
    busyChanges,
    sealedPayloads,
  };
}
