/** The maker's mark: the white cross on the accent square. */
export function BrandMark({ box, cross }) {
  return (
    <div
      role="img"
      aria-label="VELTANO"
      className="flex shrink-0 items-center justify-center rounded-[2px] border border-qm-border bg-qm-accent"
      style={{ width: box, height: box }}
    >
      <svg width={cross} height={cross} viewBox="0 0 32 32" aria-hidden="true">
        <rect x="13" y="6" width="6" height="20" fill="#fff" />
        <rect x="6" y="13" width="20" height="6" fill="#fff" />
      </svg>
    </div>
  );
}
