import { onScopeDispose, ref } from 'vue'
import { requestId } from '../api/client'
import { bus } from '../bus'

const maxAttempts = 9999
const retryMs = 3000

/** Keeps the page's WebSocket open and turns the server's change notices into bus events. */
export function useChangeNotices() {
  const connected = ref(false)
  let socket: WebSocket | undefined
  let timer: ReturnType<typeof setTimeout> | undefined
  let attempts = 0
  let disposed = false

  function connect() {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:'
    socket = new WebSocket(`${scheme}//${location.host}/api/ws?x-request-id=${requestId}`)
    socket.onopen = () => {
      connected.value = true
      attempts = 0
    }
    socket.onclose = (e) => {
      connected.value = false
      if (!e.wasClean && !disposed) reconnect()
    }
    socket.onerror = () => {
      connected.value = false
    }
    socket.onmessage = (e) => {
      const parts = String(e.data).split('|')
      if (parts.length <= 3 || parts[0] !== 'refresh') return
      if (parts[1] === 'file') bus.emit('refresh-file', parts[2])
      else if (parts[1] === 'text') bus.emit('refresh-text', parts[2])
    }
  }

  function reconnect() {
    if (attempts >= maxAttempts) {
      console.log('达到最大重连次数，停止重连')
      return
    }
    attempts++
    timer = setTimeout(connect, retryMs)
  }

  onScopeDispose(() => {
    disposed = true
    clearTimeout(timer)
    socket?.close()
  })

  return { connected, connect }
}
