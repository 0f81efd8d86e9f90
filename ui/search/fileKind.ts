// The kind of a file by the extension of its address, for the icon of a file result. The kinds
// are those of the file tiles in the composer.
import type { Component } from 'vue'
import { fileKindIcon } from '@/kit/fileIcons'

const KINDS: Array<[RegExp, string]> = [
  [/^(png|jpe?g|gif|bmp|webp|svg|heic)$/, 'image'],
  [/^pdf$/, 'pdf'],
  [/^(txt|md|log|csv|json|xml|rtf)$/, 'text'],
  [/^(pptx?|key|odp)$/, 'ppt'],
  [/^(xlsx?|numbers|ods)$/, 'sheet'],
  [/^(zip|rar|7z|gz|tgz|tar|bz2|xz)$/, 'zip'],
  [/^(docx?|pages|odt)$/, 'word'],
  [/^(mp4|mov|avi|mkv|webm|wmv|flv)$/, 'video'],
]

export function fileKindOf(urlOrName: string): { kind: string; icon: Component } {
  const path = urlOrName.split(/[?#]/)[0] ?? ''
  const dot = path.lastIndexOf('.')
  const extension = dot >= 0 && dot > path.lastIndexOf('/') ? path.slice(dot + 1).toLowerCase() : ''
  const found = KINDS.find(([pattern]) => pattern.test(extension))
  const kind = found ? found[1] : 'unknown'
  return { kind, icon: fileKindIcon(kind) }
}
