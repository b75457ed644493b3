import type { DispatchPayload } from "../lib/appRecords";
import type { ComposerSteps } from "../lib/sendFlows";

/** Stands in for the send screen's composer: hands out a fresh copy of `payload` per call and counts the clears. */
export function composerDouble(payload: DispatchPayload): ComposerSteps & { payloads: DispatchPayload[]; clears: number } {
  const double = {
    payloads: [] as DispatchPayload[],
    clears: 0,
    async buildDispatchPayload() {
      const handedOut = { ...payload, bytes: payload.bytes.slice() };
      double.payloads.push(handedOut);
      return handedOut;
    },
    clearAttachments() {
      double.clears += 1;
    },
  };
  return double;
}
