const paletteNames = [
  'bg', 'surface', 'card', 'strip', 'border', 'hover', 'accent',
  'green', 'red', 'amber', 'text', 'muted', 'faded',
];

/** @type {import('tailwindcss').Config} */
export default {
  content: ['./index.html', './src/**/*.{js,jsx}'],
  darkMode: 'class',
  theme: {
    extend: {
      colors: Object.fromEntries(
        paletteNames.map((name) => [`qm-${name}`, `rgb(var(--qm-${name}) / <alpha-value>)`]),
      ),
      fontFamily: {
        mono: ['"JetBrains Mono"', '"Fira Code"', 'monospace'],
      },
      keyframes: {
        fadeIn: {
          from: { opacity: '0' },
          to: { opacity: '1' },
        },
      },
      animation: {
        'fade-in': 'fadeIn 0.4s ease-out',
      },
    },
  },
  plugins: [],
};
