import { act } from '@testing-library/react';

/** Stands in for the browser's WebSocket: the test opens, closes and feeds it by hand. */
export class FakeSocket {
  static CONNECTING = 0;
  static OPEN = 1;
  static CLOSING = 2;
  static CLOSED = 3;
  static all = [];
  constructor(url) {
    this.url = url;
    this.readyState = FakeSocket.CONNECTING;
    this.sent = [];
    FakeSocket.all.push(this);
  }
  send(text) {
    this.sent.push(text);
  }
  open() {
    this.readyState = FakeSocket.OPEN;
    act(() => this.onopen?.({}));
  }
  close(code = 1006, reason = '') {
    if (this.readyState === FakeSocket.CLOSED) return;
    this.readyState = FakeSocket.CLOSED;
    act(() => this.onclose?.({ code, reason, wasClean: code === 1000 }));
  }
  receive(data) {
    act(() => this.onmessage?.({ data }));
  }
}
