import axios, { AxiosError } from 'axios'

// One identity per page load: the server leaves this page out when it broadcasts a
// change that this page made itself.
function makeRequestId(): string {
  const time = Date.now().toString(36)
  const random = Math.random().toString(36).split('.')[1] ?? ''
  return (time + random).slice(0, 20)
}

export const requestId = makeRequestId()

export const http = axios.create({
  timeout: 50000,
  headers: { 'X-Request-ID': requestId },
})

// A cancelled request rejects without a value, so a view has nothing to show.
http.interceptors.response.use(undefined, (err) => {
  if (axios.isCancel(err)) return Promise.reject()
  return Promise.reject(err)
})

/** The text to show for a failed call: the server's message when it sent one. */
export function errorText(err: unknown): string {
  if (err === undefined || err === null) return ''
  if (err instanceof AxiosError) {
    const data = err.response?.data as { message?: unknown } | undefined
    if (data && typeof data === 'object' && typeof data.message === 'string' && data.message) return data.message
    return err.message
  }
  if (err instanceof Error) return err.message
  return String(err)
}

export function isUnauthorized(err: unknown): boolean {
  return err instanceof AxiosError && err.response?.status === 401
}
