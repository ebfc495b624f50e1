import Cookies from 'js-cookie'

const enc = encodeURIComponent

/** The access code as the server keeps it in the cookie, for links used outside the page. */
export const accessCode = () => Cookies.get('code') ?? ''

export const downloadUrl = (name: string, dir: string) =>
  `/api/file-download?name=${enc(name)}&dir=${enc(dir)}&code=${enc(accessCode())}`

export const sharedDownloadUrl = (name: string, dir: string) => location.origin + downloadUrl(name, dir)

export const previewUrl = (name: string, dir: string) =>
  `/api/file-preview?name=${enc(name)}&dir=${enc(dir)}&code=${enc(accessCode())}&random=${Math.random()}`

export const archiveDownloadUrl = (path: string, deleteAfter: boolean) =>
  `/api/file-download?dir=${enc(path)}&code=${enc(accessCode())}&delete=${deleteAfter ? 'true' : 'false'}`
