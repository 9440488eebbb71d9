import { useCallback, useEffect, useRef, useState } from 'react';
import { frontendLogger as log, isLogged } from './frontendLogger.js';
import { isDesktopShell } from './desktopShell.js';

export const RECONNECT_INITIAL_MS = 2000;
export const RECONNECT_MAX_MS = 15000;
const RECONNECT_GROWTH = 1.5;
const RAW_EXCERPT_LENGTH = 200;

export function backendSocketUrl() {
  // The window serves the page from its own origin, which has no WebSocket behind it.
  if (isDesktopShell()) return 'ws://localhost:8080/ws';
  const scheme = window.location.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${window.location.host}/ws`;
}

function payloadKeys(payload) {
  return payload === null || payload === undefined ? null : Object.keys(payload);
}

export function useBackendSocket(onEvent) {
  const [connected, setConnected] = useState(false);
  const socketRef = useRef(null);
  const onEventRef = useRef(onEvent);
  onEventRef.current = onEvent;

  useEffect(() => {
    let active = true;
    let delay = RECONNECT_INITIAL_MS;
    let attempt = 0;
    let timer = null;

    const connect = () => {
      timer = null;
      if (!active) return;
      const url = backendSocketUrl();
      attempt += 1;
      const thisAttempt = attempt;
      log.ws.reconnecting({ url, attempt: thisAttempt, delay });

      const socket = new WebSocket(url);
      socketRef.current = socket;

      socket.onopen = () => {
        log.ws.connected({ url, attempt: thisAttempt, previousDelay: delay });
        setConnected(true);
        delay = RECONNECT_INITIAL_MS;
        attempt = 0;
      };

      socket.onmessage = (event) => {
        try {
          const parsed = JSON.parse(event.data);
          // A trace line is off by default; its list of keys is then not worth building.
          if (isLogged('trace', 'ws')) log.ws.message({ type: parsed?.type, payloadKeys: payloadKeys(parsed?.payload) });
          onEventRef.current(parsed);
        } catch (err) {
          log.ws.error({
            reason: 'parse_failed',
            error: err?.message ?? String(err),
            raw: String(event.data).slice(0, RAW_EXCERPT_LENGTH),
          });
        }
      };

      socket.onerror = () => {
        log.ws.error({ reason: 'socket_error', attempt: thisAttempt });
        socket.close();
      };

      socket.onclose = (event) => {
        log.ws.disconnected({
          code: event.code,
          reason: event.reason,
          wasClean: event.wasClean,
          attempt: thisAttempt,
        });
        setConnected(false);
        if (socketRef.current === socket) socketRef.current = null;
        if (!active) return;
        const wait = delay;
        delay = Math.min(delay * RECONNECT_GROWTH, RECONNECT_MAX_MS);
        timer = setTimeout(connect, wait);
      };
    };

    connect();

    return () => {
      active = false;
      if (timer !== null) clearTimeout(timer);
      const socket = socketRef.current;
      if (socket) {
        log.debug('ws', 'Unmounting, closing WebSocket');
        socket.close(1000, 'unmount');
      }
    };
  }, []);

  const send = useCallback((action, payload) => {
    const socket = socketRef.current;
    if (socket && socket.readyState === WebSocket.OPEN) {
      const command = { action, payload };
      log.ws.send(command);
      try {
        socket.send(JSON.stringify(command));
      } catch (err) {
        // A payload that cannot be written must not break the control that sent it.
        log.ws.error({ reason: 'send_failed', action, error: err?.message ?? String(err) });
      }
      return;
    }
    const data = { action };
    if (socket) data.readyState = socket.readyState;
    log.warn('ws', 'Cannot send, WebSocket not open', data);
  }, []);

  return { connected, send };
}
