// Class strings are also assembled in JavaScript, so every module is scanned.
/** @type {import('tailwindcss').Config} */
module.exports = {
  content: ['./index.html', './src/**/*.js'],
  darkMode: 'class',
  theme: {
    extend: {
      fontFamily: { sans: ['Poppins', 'sans-serif'] },
    },
  },
  plugins: [],
};
