// The macro library of the main window: the list (loaded once at start and
// afterwards changed only by the flows below, after their command succeeded),
// the library page's search and filter, the playing and recording flags, and
// every flow the library page, its cards, the editor's save and the back end's
// events start. The main window makes it and provides it; its pages and the
// editor inject it.
import { ref, computed, inject } from 'vue'
import { api, errorText } from '../bridge.js'
import { libraryStats as computeStats, filteredMacros as computeFiltered, exportFileName } from '../library.js'

// The main window provides its library under this key.
export const LIBRARY_KEY = Symbol('library')

export function injectLibrary() {
  const library = inject(LIBRARY_KEY, null)
  if (!library) throw new Error('no library provided')
  return library
}

// pushToast(kind, message) shows a notice; settings is the ref of the settings
// in force; refreshAppInfo re-reads the figures after the list changed;
// openEditor(macro, isNew) hands a macro to the editor drawer; showLibrary
// brings the library page to the front.
export function useLibrary({ pushToast, settings, refreshAppInfo, openEditor, showLibrary }) {
  const macroList = ref([])
  const isLoading = ref(true)
  // Here rather than in the page, so that they survive a visit to another page.
  const searchQuery = ref('')
  const activeFilter = ref('all')
  const playingMacroId = ref(null)
  const isRecording = ref(false)
  const isImporting = ref(false)

  const libraryStats = computed(() => computeStats(macroList.value))
  const filteredMacros = computed(() => computeFiltered(macroList.value, searchQuery.value, activeFilter.value))

  // ---- back-end events ----

  function onPlayState(p) {
    const payload = p || {}
    switch (payload.status) {
      case 'running':
        playingMacroId.value = payload.macroId ?? null
        break
      case 'done':
      case 'stopped':
      case 'error':
      case 'blocked':
        playingMacroId.value = null
        break
      case 'paused':
        pushToast('warning', payload.message || '检测到密码框，已暂停回放')
        break
      case 'resumed':
        pushToast('info', payload.message || '继续回放')
        break
    }
  }

  function onRecordState(p) {
    isRecording.value = !!p && p.state === 'recording'
  }

  function onRecordingFinished(p) {
    const payload = p || {}
    isRecording.value = false
    if (!payload.eventCount) {
      pushToast('warning', '没有捕获到操作，请重新录制')
      return
    }
    openEditor(payload.macro, true)
    showLibrary()
    pushToast('success', '录制完成：' + payload.eventCount + ' 个事件，命名并绑定热键后保存')
  }

  async function importFile(path) {
    if (isImporting.value) return
    isImporting.value = true
    try {
      const mac = await api.importMacroFile(path)
      macroList.value.push(mac)
      showLibrary()
      refreshAppInfo()
      pushToast('success', '已导入「' + mac.name + '」')
    } catch (err) {
      pushToast('error', errorText(err))
    } finally {
      isImporting.value = false
    }
  }

  // ---- flows started by the user ----

  async function newMacro() {
    try {
      openEditor(await api.newMacro(), true)
    } catch {
      // no notice for this step
    }
  }

  function editMacro(macro) {
    openEditor(macro, false)
  }

  async function startRecording() {
    try {
      await api.startRecording()
      isRecording.value = true
      pushToast('info', '开始录制：正常操作一遍，点击顶部胶囊或托盘菜单停止。')
    } catch (err) {
      pushToast('error', errorText(err))
    }
  }

  async function stopRecording() {
    try {
      await api.stopRecording()
    } catch (err) {
      pushToast('error', errorText(err))
    }
  }

  async function runMacro(macro) {
    if (playingMacroId.value) {
      pushToast('warning', '已有宏正在执行，请先停止')
      return
    }
    try {
      await api.runMacro(macro.id)
    } catch (err) {
      pushToast('error', errorText(err))
    }
  }

  async function stopPlayback() {
    try {
      await api.stopPlayback()
    } catch {
      // no notice for this step
    }
  }

  async function toggleMacro(macro, enabled) {
    try {
      await api.setMacroEnabled(macro.id, enabled)
      const stored = macroList.value.find((m) => m.id === macro.id)
      if (stored) stored.enabled = enabled
    } catch (err) {
      pushToast('error', errorText(err))
    }
  }

  async function duplicateMacro(macro) {
    try {
      const copy = await api.duplicateMacro(macro.id)
      macroList.value.push(copy)
      refreshAppInfo()
      pushToast('success', '已复制为「' + copy.name + '」')
    } catch (err) {
      pushToast('error', errorText(err))
    }
  }

  async function deleteMacro(macro) {
    if (settings.value.confirmDelete && !window.confirm('确定删除「' + macro.name + '」？此操作不可撤销。')) return
    try {
      await api.deleteMacro(macro.id)
      macroList.value = macroList.value.filter((m) => m.id !== macro.id)
      refreshAppInfo()
      pushToast('info', '宏已删除')
    } catch (err) {
      pushToast('error', errorText(err))
    }
  }

  async function exportMacro(macro) {
    try {
      const path = await api.pickSavePath(exportFileName(macro.name))
      if (!path) return
      await api.exportMacro(macro.id, path)
      pushToast('success', '已导出：' + path)
    } catch (err) {
      pushToast('error', errorText(err))
    }
  }

  async function pickAndImport() {
    let path
    try {
      path = await api.pickImportPath()
    } catch {
      return
    }
    if (path) await importFile(path)
  }

  // The stored macro replaces its old version in place or joins the end.
  function takeSaved(stored) {
    const i = macroList.value.findIndex((m) => m.id === stored.id)
    if (i >= 0) macroList.value.splice(i, 1, stored)
    else macroList.value.push(stored)
    refreshAppInfo()
  }

  // The editor's save, answered with the command's result. The library takes
  // the stored macro here rather than from the editor: the answer may come
  // after the editor has been closed.
  async function saveMacro(mac) {
    const result = await api.saveMacro(mac)
    takeSaved(result && result.macro)
    return result
  }

  return {
    macroList,
    isLoading,
    searchQuery,
    activeFilter,
    playingMacroId,
    isRecording,
    isImporting,
    libraryStats,
    filteredMacros,
    onPlayState,
    onRecordState,
    onRecordingFinished,
    importFile,
    newMacro,
    editMacro,
    startRecording,
    stopRecording,
    runMacro,
    stopPlayback,
    toggleMacro,
    duplicateMacro,
    deleteMacro,
    exportMacro,
    pickAndImport,
    saveMacro,
  }
}
