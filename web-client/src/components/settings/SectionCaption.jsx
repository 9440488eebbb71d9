export const CAPTION_CLASS = 'text-[10.5px] font-semibold uppercase tracking-[0.15em] text-qm-faded';

export function SectionCaption({ children, className = '' }) {
  return <span className={`${CAPTION_CLASS} ${className}`}>{children}</span>;
}
