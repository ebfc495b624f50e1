import { ref } from 'vue'
import { useMessage } from 'naive-ui'
import type { Envelope } from '../../api/types'
import { useEventStream } from '../../composables/useEventStream'

/** Reads one zip or unzip event; an envelope with a non-zero code is a failure. */
export function readEnvelope<T>(data: unknown, failure: string): T {
  const env = data as Envelope<T> | undefined
  if (!env || typeof env !== 'object' || env.code !== 0) throw new Error(env?.message || failure)
  return env.data
}

/**
 * A zip or unzip run: progress events move the bar, the complete event goes to `onComplete`,
 * and the first failure (an error event or a broken stream) is shown once.
 */
export function useArchiveStream(
  failureText: string,
  errorText: string,
  onComplete: (data: Record<string, unknown>) => void,
) {
  const message = useMessage()
  const percent = ref(0)
  const current = ref('')
  const started = ref(false)

  let failure: Error | undefined
  const stream = useEventStream((event, data) => {
    try {
      const env = readEnvelope<Record<string, unknown>>(data, failureText)
      if (event === 'progress') {
        percent.value = Math.round(Number(env.percentComplete) * 100) / 100
        current.value = String(env.currentFile ?? '')
      } else if (event === 'complete') {
        percent.value = 100
        onComplete(env)
      }
    } catch (err) {
      failure = err as Error
      stream.abort()
    }
  })

  async function run(url: string, body: unknown) {
    failure = undefined
    started.value = true
    percent.value = 0
    current.value = ''
    try {
      await stream.start(url, body)
      if (failure) throw failure
    } catch (err) {
      message.error((err as Error)?.message || errorText)
    }
  }

  return { percent, current, started, running: stream.running, run }
}
