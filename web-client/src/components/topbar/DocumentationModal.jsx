import { useCallback, useEffect, useRef } from 'react';
import { X } from 'lucide-react';
import { openExternal } from '../../connection/desktopShell.js';
import { ModalBackdrop } from '../common/ModalBackdrop.jsx';
import { useEscapeKey } from '../common/useEscapeKey.js';
import { externalHrefOf, mailHrefOf } from './documentationLinks.js';

export const DOCUMENTATION_START = '/update-procedure/manual_update.html';

export function DocumentationModal({ onClose }) {
  const frame = useRef(null);
  const detach = useRef(null);
  useEscapeKey(true, onClose);

  // Every page the frame loads gets its own document, so the handler is attached per load.
  const onLoad = useCallback(() => {
    detach.current?.();
    detach.current = null;
    let doc;
    try {
      doc = frame.current?.contentDocument;
    } catch {
      return;
    }
    if (!doc) return;
    const onClick = (event) => {
      const mail = mailHrefOf(event.target);
      if (mail !== null) {
        // The window's policy lets no frame navigate to a mail link; the page's own navigation
        // reaches the desktop's mail handler, in the window as in a browser.
        event.preventDefault();
        window.location.assign(mail);
        return;
      }
      const href = externalHrefOf(event.target);
      if (href === null) return;
      event.preventDefault();
      openExternal(href);
    };
    doc.addEventListener('click', onClick);
    detach.current = () => doc.removeEventListener('click', onClick);
  }, []);

  useEffect(() => () => detach.current?.(), []);

  return (
    <ModalBackdrop onClose={onClose} label="Documentation">
      <div className="relative h-[min(720px,85vh)] w-[min(900px,90vw)]">
        <div className="glass-panel h-full w-full overflow-hidden">
          <iframe
            ref={frame}
            src={DOCUMENTATION_START}
            title="Documentation"
            onLoad={onLoad}
            className="block h-full w-full border-0 bg-white"
          />
        </div>
        <button
          type="button"
          aria-label="Close"
          onClick={onClose}
          className="absolute -right-3 -top-3 flex h-8 w-8 items-center justify-center rounded-full border border-qm-border bg-qm-card text-qm-muted shadow-lg"
        >
          <X size={16} />
        </button>
      </div>
    </ModalBackdrop>
  );
}
