import type { NativeHost } from "../lib/nativeBridge";

export interface HostCall {
  command: string;
  args: Record<string, unknown>;
}

export type HostAnswer = unknown | ((args: Record<string, unknown>) => unknown);

/** A stand-in for the shell's host object: records every call and answers from a table (a thrown text rejects). */
export function createFakeHost(answers: Record<string, HostAnswer>) {
  const calls: HostCall[] = [];
  const host: NativeHost = {
    async invoke(command, args) {
      calls.push({ command, args: structuredClone(args) });
      if (!(command in answers)) throw `command ${command} not found`;
      const answer = answers[command];
      return typeof answer === "function" ? (answer as (args: Record<string, unknown>) => unknown)(args) : answer;
    },
  };
  return { host, calls };
}
