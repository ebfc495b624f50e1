import { http } from './client'
import type { Envelope, FileEntry, Listing, LogCacheItem, ParamsI, Status, TextShareItem } from './types'

// One function per route; nothing else in the client calls the server.

const enc = encodeURIComponent

async function data<T>(p: Promise<{ data: Envelope<T> }>): Promise<T> {
  return (await p).data.data
}

export const status = () => data<Status | null>(http.post('/api/status'))

export const login = (code: string) =>
  http.get<Envelope<null>>(`/auth/login?code=${enc(code)}`).then((r) => r.data)

export interface ListBody {
  name?: string
  dir?: string
  extFilter?: string[]
}

export const fileList = (body: ListBody, target = '', code = '') =>
  data<Listing>(http.post(`/api/file-list?target=${enc(target)}&code=${enc(code)}`, body))

export const fileListHere = (body: ListBody) => data<Listing>(http.post('/api/file-list', body))

export const gotoDir = (body: ListBody) => data<Listing>(http.post('/api/goto', body))

export const deleteFiles = (body: { dir: string; name?: string; names?: string[] }) =>
  data<string>(http.post('/api/delete', body))

export const renameFile = (dir: string, name: string, rename: string) =>
  data<string>(http.post('/api/rename', { dir, name, rename }))

export const createItem = (dir: string, name: string, content: 'directory' | 'txt' | '') =>
  data<null>(http.post('/api/dir-create', { dir, name, content }))

export const moveFile = (dir: string, name: string, rename: string) =>
  data<null>(http.post('/api/file-move', { dir, name, rename }))

export const editFile = (dir: string, name: string, content: string) =>
  data<string>(http.post('/api/edit', { dir, name, content }))

export const openOnHost = (body: { dir: string; name?: string }) => data<null>(http.post('/admin/file-open', body))

export const previewText = (url: string) =>
  http.get<string>(url, { responseType: 'text', transformResponse: (x) => x }).then((r) => r.data)

export function uploadFile(dir: string, mode: string, file: File, onProgress: (percent: number) => void) {
  const form = new FormData()
  form.append('dir', dir)
  form.append('mode', mode)
  form.append('file', file)
  return data<null>(
    http.post('/api/upload', form, {
      onUploadProgress: (e) => onProgress(Math.ceil(((e.loaded ?? 0) * 100) / (e.total || file.size || 1))),
    }),
  )
}

export const textList = (last: number | '', size = 20) =>
  data<TextShareItem[] | null>(http.get(`/api/textList?last=${last}&size=${size}`))

export const addText = (content: string, icon: string, name: string) =>
  data<null>(http.post('/api/addText', { content, icon, name }))

export const removeText = (item: TextShareItem) => data<null>(http.post('/api/text-remove', item))

export const getSettings = () => data<ParamsI>(http.get('/admin/settings'))

export const saveSettings = (model: ParamsI) => data<ParamsI>(http.post('/admin/settings', model))

export const logList = (last: number | '', size = 50) =>
  data<LogCacheItem[] | null>(http.get(`/admin/logs?last=${last}&size=${size}`))

export type { FileEntry }
