import { useState } from 'react';
import { CircleHelp } from 'lucide-react';
import { writeStored } from '../../hooks/storage.js';
import { IconButton } from '../common/IconButton.jsx';
import { DocumentationModal } from './DocumentationModal.jsx';

export const HELP_SEEN_KEY = 'qm.help.seen';

// Unreadable storage counts as seen: the documentation must not open at every load then.
function helpNotSeenYet() {
  try {
    return window.localStorage.getItem(HELP_SEEN_KEY) === null;
  } catch {
    return false;
  }
}

export function HelpButton() {
  const [open, setOpen] = useState(helpNotSeenYet);
  const close = () => {
    setOpen(false);
    writeStored(HELP_SEEN_KEY, '1');
  };
  return (
    <>
      <IconButton title="Help / Documentation" onClick={() => setOpen(true)}>
        <CircleHelp size={16} />
      </IconButton>
      {open && <DocumentationModal onClose={close} />}
    </>
  );
}
