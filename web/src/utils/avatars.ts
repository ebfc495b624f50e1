const files = import.meta.glob<string>('../assets/avatars/*.jpg', { eager: true, import: 'default' })

/** The twelve avatar pictures by key, "a1" to "a12". */
export const avatars: { key: string; url: string }[] = Array.from({ length: 12 }, (_, i) => ({
  key: `a${i + 1}`,
  url: files[`../assets/avatars/${i + 1}.jpg`],
}))

export const avatarUrl = (key: string) => avatars.find((a) => a.key === key)?.url
