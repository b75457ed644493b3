import { copyCommand } from "../lib/copyButtons";

export interface CopyButtonProps {
  /** Id of the element whose value or text is copied. */
  targetId: string;
  /** The button's accessible name. */
  label: string;
}

/** A copy button and its status tip; the document-level listeners of copyButtons.ts do the copying. */
export function CopyButton({ targetId, label }: CopyButtonProps) {
  return (
    <span className="copy-control">
      <button type="button" className="copy-button" command={copyCommand} commandfor={targetId} aria-label={label}>
        コピー
      </button>
      <span className="tip" role="status" />
    </span>
  );
}
