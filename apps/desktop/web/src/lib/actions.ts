/** The banner text of a failure: an error's message, or the text form of anything else (native rejections are texts). */
export function errorMessage(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

export interface ActionHooks {
  setErrorText(text: string | null): void;
  setBusy(busy: boolean): void;
}

export interface ActionOptions {
  /** Network-bound, saving and shredding actions hold the busy flag for their whole run. */
  holdsBusy: boolean;
}

/**
 * Runs one user action under the banner rules: the banner is cleared first, a failure puts its message there,
 * and an action that holds the busy flag releases it however it ends. Resolves to whether the action succeeded.
 */
export async function runUserAction(
  hooks: ActionHooks,
  options: ActionOptions,
  body: () => Promise<void> | void,
): Promise<boolean> {
  if (options.holdsBusy) hooks.setBusy(true);
  hooks.setErrorText(null);
  try {
    await body();
    return true;
  } catch (failure) {
    hooks.setErrorText(errorMessage(failure));
    return false;
  } finally {
    if (options.holdsBusy) hooks.setBusy(false);
  }
}
