import { useState } from 'react';
import { DocumentationModal } from './DocumentationModal.jsx';

/** Opens the documentation from a device view; closing it here does not count as seen. */
export function DocumentationLink({ className = '', children }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)} className={`border-0 bg-transparent p-0 hover:underline ${className}`}>
        {children}
      </button>
      {open && <DocumentationModal onClose={() => setOpen(false)} />}
    </>
  );
}
