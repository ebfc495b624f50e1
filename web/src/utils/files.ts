import type { FileEntry } from '../api/types'

export interface Entry extends FileEntry {
  key: string
  /** "dir" for folders, the lower-cased text after the last dot for files, else undefined */
  ext: string
}

export function entryExt(e: FileEntry): string | undefined {
  if (e.type === 'directory') return 'dir'
  const dot = e.name.lastIndexOf('.')
  return dot >= 0 ? e.name.slice(dot + 1).toLowerCase() : undefined
}

export const imagePattern = /(jpg|jpeg|png|bmp|webp|gif|ico)$/

// matched against the end of the name, case-sensitive: "README" is not text, "catalog" is
const textEndings = [
  '.txt', 'bashrc', 'codeowners', '.plist', 'authorized_keys', 'lastnotification', '.pub', 'env', 'obsolete',
  'tmpl', 'known_hosts', 'makefile', 'readme', 'zsh-template', 'cshrc', 'gemrc', 'lesshst', 'editconfig',
  'dockerfile', '.gem', 'tcshrc', 'viminfo', 'zsh_history', 'zshrc', 'bash_profile', 'bash_logout', 'cnf',
  'bash_history', '.md', 'markdown', 'gitignore', 'gch', 'gitattributes', 'iml', '.vue', '.mod', '.sum', '.lock',
  'log', '.ini', '.cfg', '.conf', '.csv', '.json', '.xml', '.yml', '.yaml', '.htm', '.html', '.css', '.js', '.ts',
  '.php', '.py', '.rb', '.sh', '.bat', '.ps1', '.java', '.c', '.cpp', '.h', '.cs', '.go', '.sql', '.r', 'scala',
  '.pl', '.vb', '.lua', '.swift', '.kt', '.kts', '.rs', '.dart', '.groovy', '.coffee', '.sass', '.scss', '.less',
]

export const isTextName = (name: string) => textEndings.some((t) => name.endsWith(t))

/** Splits a path at the server's separator (and at "/"), dropping empty parts. */
export function lastPathElement(path: string, separator: string): string {
  const parts = path.split(separator).flatMap((p) => p.split('/'))
  while (parts.length > 1 && parts[parts.length - 1] === '') parts.pop()
  return parts[parts.length - 1] ?? ''
}
