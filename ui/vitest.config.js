import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

export default defineConfig({
  plugins: [vue()],
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.js', 'test/unit/**/*.test.js'],
    setupFiles: ['./test/setup.js'],
    restoreMocks: true,
    // A guard against a hang only: on a loaded machine a mount can take longer than the 5 s
    // vitest allows by default.
    testTimeout: 60000,
  },
})
