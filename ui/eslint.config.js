import js from '@eslint/js'
import pluginVue from 'eslint-plugin-vue'
import globals from 'globals'

export default [
  { ignores: ['dist/', 'test-output/'] },
  js.configs.recommended,
  ...pluginVue.configs['flat/recommended'],
  {
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      globals: { ...globals.browser },
    },
    rules: {
      // Templates keep several attributes on a line, as wide as the rest of the source.
      'vue/max-attributes-per-line': 'off',
      // A line break inside an element would put a blank into its rendered text.
      'vue/singleline-html-element-content-newline': 'off',
      'vue/multiline-html-element-content-newline': 'off',
      // Void elements keep the closing slash the templates write them with (<input />).
      'vue/html-self-closing': ['warn', { html: { void: 'always', normal: 'always', component: 'always' } }],
    },
  },
  {
    files: ['src/components/Icon.vue'],
    // The icon component's name is Icon throughout the page set; no HTML element is called so.
    rules: { 'vue/multi-word-component-names': 'off' },
  },
  {
    files: ['test/**/*.js', '*.config.js'],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
  },
]
