export interface Envelope<T> {
  code: number
  data: T
  message: string
}

export interface Status {
  allowDelete: boolean
  allowRename: boolean
  allowEdit: boolean
  closeClipboard: boolean
  closeUpload: boolean
  closeCreateDir: boolean
  closeFileSync: boolean
  allowFileMove: boolean
  closeQrCode: boolean
  closeDocument: boolean
  isLocal: boolean
  isAdmin: boolean
  useRelPath: boolean
  closeToolBox: boolean
}

export interface FileEntry {
  name: string
  type: 'directory' | 'file'
  w: number
  h: number
  fullPath: string
  size: string
  ext: string
  createdAtInt: number
  createdAt: string
}

export interface Listing {
  path: string
  separator: string
  files: FileEntry[] | null
  dirCount: number
  fileCount: number
  edit: boolean
  del: boolean
  rename: boolean
  local: boolean
}

export interface TextShareItem {
  id: number
  from: string
  content: string
  date: string
  icon: string
  name: string
}

export interface LogCacheItem {
  target: string
  action: string
  id: number
  date: string
}

export interface ParamsI {
  port: string
  password: string
  lockDir: string
  rootDir: string
  dev: boolean
  log: boolean
  allowDelete: boolean
  allowRename: boolean
  allowEdit: boolean
  closeClipboard: boolean
  closeUpload: boolean
  adminIp: string
  ip: string
  notOpen: boolean
  whiteList: string
  blackList: string
  allowDetect: boolean
  webdav: boolean
  webdavPort: string
  webdavRootPath: string
  webdavUserName: string
  webdavPassword: string
  webdavReadOnly: boolean
  closeCreateDir: boolean
  closeFileSync: boolean
  allowFileMove: boolean
  configFile: string
  closeQrCode: boolean
  logPersist: boolean
  clipPersist: boolean
  closeDocument: boolean
  useRelPath: boolean
  closeToolBox: boolean
  passwordExpire: number
}
