import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  test: {
    environment: 'jsdom',
    include: ['tests/unit/**/*.test.{js,jsx}'],
    // Whole-page tests render the app in jsdom; on a machine shared with builds one can take
    // several seconds, and the default 5 s would fail good changes.
    testTimeout: 30_000,
  },
});
