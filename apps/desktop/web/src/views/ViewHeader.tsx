export function ViewHeader({ title, subtitle }: { title: string; subtitle?: string }) {
  return (
    <header className="view-header">
      <h1>{title}</h1>
      {subtitle !== undefined && <p className="view-subtitle">{subtitle}</p>}
    </header>
  );
}
