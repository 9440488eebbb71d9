/** The square tool button of the top bar: card face, bordered, muted icon that lights on hover. */
export function IconButton({ title, label = title, onClick, disabled = false, children, className = '' }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={label}
      onClick={onClick}
      disabled={disabled}
      className={`flex h-8 w-8 items-center justify-center rounded border border-qm-border bg-qm-card text-qm-muted transition-colors ${
        disabled ? 'opacity-40' : 'hover:border-qm-faded hover:text-qm-text'
      } ${className}`}
    >
      {children}
    </button>
  );
}
