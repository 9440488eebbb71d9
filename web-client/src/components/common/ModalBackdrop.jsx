import { useEffect } from 'react';
import { createPortal } from 'react-dom';

// Modals open at the same time; the page stays blurred until the last one closes.
let openModals = 0;

/**
 * The dimmed full-window layer under a modal; a press on it (not on its content) closes.
 *
 * The page behind is blurred by a filter on the app's root (styles/index.css, `modal-open`), with
 * the layer itself a sibling of the root so that it stays sharp. A backdrop filter on the layer
 * looks the same, but a web view drawing without hardware acceleration (the desktop window where
 * GL is rendered in software) leaves it out and shows the page behind unblurred.
 */
export function ModalBackdrop({ onClose, children, label }) {
  useEffect(() => {
    openModals += 1;
    document.body.classList.add('modal-open');
    return () => {
      openModals -= 1;
      if (openModals === 0) document.body.classList.remove('modal-open');
    };
  }, []);
  return createPortal(
    <div
      className="fixed inset-0 z-[100] flex items-center justify-center bg-black/60"
      role="dialog"
      aria-modal="true"
      aria-label={label}
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      {children}
    </div>,
    document.body,
  );
}
