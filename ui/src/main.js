import { createApp } from 'vue'
import './style.css'
import App from './App.vue'
import RecorderApp from './RecorderApp.vue'
import { isRecorderPage, installContextMenuRule } from './startup.js'

const recorder = isRecorderPage(window.location.hash)
// Before mounting, so the capsule window never shows the page background.
if (recorder) document.documentElement.classList.add('recorder-mode')
installContextMenuRule(window)
createApp(recorder ? RecorderApp : App).mount('#app')
