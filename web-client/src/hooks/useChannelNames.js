import { useCallback, useRef } from 'react';

export const CHANNEL_NAME_MAX = 6;

/** The name as it will be sent; the limit counts code points, as the program does. */
export function trimChannelName(text) {
  const trimmed = String(text ?? '').trim();
  const codePoints = Array.from(trimmed);
  return codePoints.length <= CHANNEL_NAME_MAX ? trimmed : codePoints.slice(0, CHANNEL_NAME_MAX).join('');
}

const isChannelNumber = (channel) => typeof channel === 'number' && !Number.isNaN(channel);

export function useChannelNames(channelNames, send) {
  const sendRef = useRef(send);
  sendRef.current = send;

  const getChannelName = useCallback(
    (deviceName, channel) => {
      if (!deviceName || !isChannelNumber(channel)) return null;
      return channelNames?.[deviceName]?.[String(channel)] ?? null;
    },
    [channelNames],
  );

  // The state is left alone: the new name shows when the program's update comes back.
  const setChannelName = useCallback((deviceName, channel, name) => {
    const sender = sendRef.current;
    if (!deviceName || !isChannelNumber(channel) || typeof sender !== 'function') return;
    const trimmed = trimChannelName(name);
    sender('set_channel_name', { device_name: deviceName, channel, name: trimmed === '' ? null : trimmed });
  }, []);

  return { getChannelName, setChannelName };
}
