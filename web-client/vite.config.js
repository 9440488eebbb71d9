import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { VitePWA } from 'vite-plugin-pwa';
import { orderPrecache } from './scripts/precache-order.mjs';

export default defineConfig({
  plugins: [
    react(),
    VitePWA({
      // The page registers the worker itself (src/main.jsx): never inside the desktop window.
      injectRegister: false,
      // autoUpdate: the register module reloads open pages when a new worker takes over.
      registerType: 'autoUpdate',
      // public/manifest.webmanifest is ours: a generated one would not keep its key order.
      manifest: false,
      workbox: {
        // Pictures of the documentation pages, the fonts and the worker's own files stay out:
        // they are large or the browser keeps them with the registration.
        globPatterns: [
          'index.html',
          'help.html',
          'update-procedure/*.html',
          'assets/*.{js,css}',
          '*.png',
          'manifest.webmanifest',
        ],
        manifestTransforms: [orderPrecache],
        // Every navigation, /api included, gets the page: no allow-list, no deny-list.
        navigateFallback: 'index.html',
        runtimeCaching: [
          {
            urlPattern: /^https?:\/\/.*\/(?:api|ws)/,
            handler: 'NetworkOnly',
            method: 'GET',
          },
        ],
        skipWaiting: true,
        clientsClaim: true,
        cleanupOutdatedCaches: true,
      },
    }),
  ],
  build: {
    outDir: '../dist',
    emptyOutDir: true,
  },
});
