import { securityTips } from "../lib/securityTips";

export function SecurityTipsCard({ summary }: { summary: string }) {
  return (
    <details className="card tips-card">
      <summary>{summary}</summary>
      <ul>
        {securityTips.map((tip) => (
          <li key={tip.title}>
            <strong>{tip.title}</strong>: {tip.body}
          </li>
        ))}
      </ul>
    </details>
  );
}
