/** A row of buttons that picks one mode of a screen; the chosen one is marked pressed and active. */
export function ModeTabs<Mode extends string>({
  label,
  tabClassName,
  modes,
  current,
  onChoose,
}: {
  label: string;
  /** The screen's class for its row ("<name>s") and for each button ("<name>"). */
  tabClassName: string;
  modes: readonly { mode: Mode; label: string }[];
  current: Mode;
  onChoose: (mode: Mode) => void;
}) {
  return (
    <div className={`${tabClassName}s`} role="group" aria-label={label}>
      {modes.map(({ mode, label: modeLabel }) => (
        <button
          key={mode}
          type="button"
          className={mode === current ? `${tabClassName} active` : tabClassName}
          aria-pressed={mode === current}
          onClick={() => onChoose(mode)}
        >
          {modeLabel}
        </button>
      ))}
    </div>
  );
}
