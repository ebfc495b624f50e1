import { onScopeDispose, ref } from 'vue'
import { fetchEventSource } from '@microsoft/fetch-event-source'
import { requestId } from '../api/client'

/** Why a stream could not be opened: the status and reason for client errors, else a fixed text. */
export function openFailure(res: Response, fallback: string): Error {
  if (res.status >= 400 && res.status < 500 && res.status !== 429) return new Error(`${res.status}: ${res.statusText}`)
  return new Error(fallback)
}

/**
 * POSTs a JSON body and reads the event stream of the answer. Resolves when the stream ends,
 * rejects on the first failure; nothing is retried.
 */
export function useEventStream(onEvent: (name: string, data: unknown) => void, openFallback = '连接服务器失败') {
  const running = ref(false)
  let ctrl: AbortController | undefined

  async function start(url: string, body: unknown) {
    ctrl = new AbortController()
    running.value = true
    try {
      await fetchEventSource(url, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Accept: 'text/event-stream', 'X-Request-ID': requestId },
        body: JSON.stringify(body),
        signal: ctrl.signal,
        openWhenHidden: true, // a hidden page must not re-send a zip request
        async onopen(res) {
          if (res.ok && (res.headers.get('content-type') ?? '').includes('text/event-stream')) return
          throw openFailure(res, openFallback)
        },
        onmessage(msg) {
          let value: unknown = msg.data
          try {
            value = JSON.parse(msg.data)
          } catch {
            // text that is not JSON is handed on as it came
          }
          onEvent(msg.event, value)
        },
        onerror(err) {
          // a request that never got an answer failed to open, like a refused one
          if (err instanceof TypeError) throw new Error(openFallback)
          throw err
        },
      })
    } finally {
      running.value = false
    }
  }

  const abort = () => ctrl?.abort()
  onScopeDispose(abort) // a dialog closed mid-stream aborts its request
  return { running, start, abort }
}
