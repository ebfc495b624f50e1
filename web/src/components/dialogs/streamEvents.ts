import type { Envelope, StreamProgress } from '../../api/types'

/** Reads one zip or unzip event; an envelope with a non-zero code is a failure. */
export function readEnvelope<T = StreamProgress>(data: unknown, failure: string): T {
  const env = data as Envelope<T> | undefined
  if (!env || typeof env !== 'object' || env.code !== 0) throw new Error(env?.message || failure)
  return env.data
}
