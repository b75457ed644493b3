import { type ChangeEvent, type DragEvent } from "react";
import type { Attachment } from "../lib/appRecords";
import type { StatePatch } from "../lib/appState";
import { attachmentSummary, clearAttachments, loadAttachments } from "../lib/sendFlows";

export interface AttachmentComposerProps {
  attachments: readonly Attachment[];
  memoText: string;
  dragOver: boolean;
  patchState: (patch: StatePatch) => void;
  /** What the empty drop zone says. */
  emptyZoneText: string;
  memoPlaceholder: string;
  /** The send screen marks its empty drop zone with a paper clip. */
  showClipIcon?: boolean;
}

function PaperClipIcon() {
  return (
    <svg className="attach-clip" width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor"
      strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" focusable="false">
      <path d="M21 11.5 12.5 20a5 5 0 0 1-7-7L14 4.5a3.3 3.3 0 0 1 4.7 4.7l-8.5 8.5a1.7 1.7 0 0 1-2.4-2.4L16 7.1" />
    </svg>
  );
}

/** Files (by drop or choice) and a typed memo; files take precedence when both are there. */
export function AttachmentComposer({
  attachments,
  memoText,
  dragOver,
  patchState,
  emptyZoneText,
  memoPlaceholder,
  showClipIcon = false,
}: AttachmentComposerProps) {
  const onDragOver = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    if (!dragOver) patchState({ dragOver: true });
  };
  const onDragLeave = () => patchState({ dragOver: false });
  const onDrop = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    patchState({ dragOver: false });
    const files = event.dataTransfer?.files;
    if (files !== undefined && files.length > 0) void loadAttachments(Array.from(files), patchState);
  };
  const onChoose = (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.currentTarget;
    const files = input.files === null ? [] : Array.from(input.files);
    // Emptied so that choosing the same file again still reports a change.
    input.value = "";
    if (files.length > 0) void loadAttachments(files, patchState);
  };

  const summary = attachments.length > 0 ? attachmentSummary(attachments) : null;
  return (
    <div className="card composer-card">
      <div className={dragOver ? "attach-strip drag-over" : "attach-strip"} onDragOver={onDragOver}
        onDragLeave={onDragLeave} onDrop={onDrop}>
        {summary === null ? (
          <>
            {showClipIcon && <PaperClipIcon />}
            <span className="attach-hint">{emptyZoneText}</span>
            <label className="attach-choose">
              選択
              <input className="attach-input" type="file" multiple onChange={onChoose} />
            </label>
          </>
        ) : (
          <>
            <span className="attach-title">{summary.title}</span>
            <span className="attach-size">{summary.size}</span>
            <button type="button" className="attach-clear" onClick={() => clearAttachments(patchState)}>
              解除
            </button>
          </>
        )}
      </div>
      <hr className="composer-rule" />
      <textarea
        className="memo-field"
        value={memoText}
        placeholder={memoPlaceholder}
        aria-label={memoPlaceholder}
        rows={4}
        onChange={(event) => patchState({ memoText: event.currentTarget.value })}
      />
    </div>
  );
}
