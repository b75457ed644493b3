import { useState, type FocusEvent, type ReactNode } from "react";

export interface TooltipProps {
  id: string;
  title: string;
  body: string;
  note?: string | null;
  alignRight?: boolean;
  /** The element the tooltip explains; it should point at `id` with aria-describedby. */
  children: ReactNode;
}

/** A help bubble that opens while the pointer is over its wrapper or keyboard focus is inside it. */
export function Tooltip({ id, title, body, note = null, alignRight = false, children }: TooltipProps) {
  const [hovered, setHovered] = useState(false);
  const [focused, setFocused] = useState(false);
  const onBlur = (event: FocusEvent<HTMLSpanElement>) => {
    if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocused(false);
  };
  const open = hovered || focused;
  return (
    <span
      className="tooltip-wrap"
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      onFocus={() => setFocused(true)}
      onBlur={onBlur}
    >
      {children}
      <span id={id} role="tooltip" className={alignRight ? "tooltip-bubble align-right" : "tooltip-bubble"} hidden={!open}>
        <strong className="tooltip-title">{title}</strong>
        <span className="tooltip-body">{body}</span>
        {note !== null && <span className="tooltip-note">{note}</span>}
      </span>
    </span>
  );
}
