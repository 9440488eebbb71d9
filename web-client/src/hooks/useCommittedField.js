import { useEffect, useRef, useState } from 'react';

const asIs = (value) => value;

/**
 * The draft of a field that hands its entry on only when the user leaves it: a blur commits,
 * Enter commits by leaving, Escape leaves and puts `value` back. `commit` gets the field's text.
 *
 * Options:
 * - `format` turns `value` into the draft's text.
 * - `holdWhileFocused`: a new `value` leaves the draft alone while the field has focus, so an
 *   echo cannot overwrite what the user is typing; without it every new `value` refills the draft.
 * - `refillKey`: a change of this refills the draft too (another device, same stored value).
 * - `refillOnFocus` refills the draft from `value` on focus; `selectOnFocus` selects the text.
 */
export function useCommittedField(
  value,
  commit,
  { format = asIs, holdWhileFocused = false, refillKey, refillOnFocus = false, selectOnFocus = false } = {},
) {
  const [text, setText] = useState(() => format(value));
  // Read in the same event that sets them (Escape then blur), so they cannot wait for a render.
  const focused = useRef(false);
  const cancelled = useRef(false);

  useEffect(() => {
    if (!holdWhileFocused || !focused.current) setText(format(value));
    // Only a new value (or key) refills the draft; the options are fixed per field.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [value, refillKey]);

  const fieldProps = {
    onFocus: (event) => {
      focused.current = true;
      if (refillOnFocus) setText(format(value));
      if (selectOnFocus) event.currentTarget.select();
    },
    onKeyDown: (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        event.currentTarget.blur();
      } else if (event.key === 'Escape') {
        cancelled.current = true;
        event.currentTarget.blur();
      }
    },
    onBlur: (event) => {
      focused.current = false;
      if (cancelled.current) {
        cancelled.current = false;
        setText(format(value));
        return;
      }
      commit(event.currentTarget.value);
    },
  };

  return { text, setText, fieldProps };
}
