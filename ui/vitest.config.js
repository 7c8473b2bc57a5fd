import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

export default defineConfig({
  plugins: [vue()],
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.js', 'test/unit/**/*.test.js'],
    setupFiles: ['./test/setup.js'],
    restoreMocks: true,
  },
})
