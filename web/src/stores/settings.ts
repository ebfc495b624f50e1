import { defineStore } from 'pinia'
import type { Status } from '../api/types'

const flags = [
  'allowDelete', 'allowEdit', 'allowRename', 'allowFileMove', 'closeClipboard', 'closeUpload', 'closeCreateDir',
  'closeFileSync', 'closeQrCode', 'closeDocument', 'closeToolBox', 'isLocal', 'isAdmin',
] as const

type Flag = (typeof flags)[number]

export const useSettings = defineStore('settings', {
  state: (): Record<Flag, boolean> => Object.fromEntries(flags.map((f) => [f, false])) as Record<Flag, boolean>,
  actions: {
    apply(status: Partial<Status> | null | undefined) {
      const s = status ?? {}
      for (const f of flags) this[f] = Boolean(s[f])
    },
  },
})
