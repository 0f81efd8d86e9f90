// The picture that stands for a non-image file inside the composer: a 160 x 50 card with a file
// type icon and the name, cut with "..." once its weight passes 16.
import { fileKindIcon, iconOutline } from '@/kit/fileIcons'

const KINDS = ['image', 'pdf', 'text', 'ppt', 'presentation', 'sheet', 'zip', 'word', 'video']

/** File type by MIME type; the last matching entry of the list wins. */
export function fileKind(mime: string): string {
  let kind = 'unknown'
  for (const needle of KINDS) if (mime.includes(needle)) kind = needle
  return kind
}

const LIGHT = /[A-Za-z0-9 !"#$%&'()*+,\-./:;<=>?@[\\\]^_`{|}~]/

/** Cuts a name once its weight (1 for ASCII letters, digits and punctuation, else 2) passes 16. */
export function cutFileName(name: string, limit = 16): string {
  let weight = 0
  const chars = Array.from(name)
  for (let i = 0; i < chars.length; i++) {
    weight += LIGHT.test(chars[i]!) ? 1 : 2
    if (weight > limit) return `${chars.slice(0, i).join('')}...`
  }
  return name
}

export function fileCardDataUrl(file: File): string {
  const canvas = document.createElement('canvas')
  canvas.width = 160
  canvas.height = 50
  const ctx = canvas.getContext('2d')
  if (!ctx) return ''
  ctx.fillStyle = '#f4f5f8'
  ctx.fillRect(0, 0, 160, 50)
  ctx.strokeStyle = '#e4e6eb'
  ctx.strokeRect(0.5, 0.5, 159, 49)
  ctx.save()
  ctx.translate(9, 13)
  ctx.strokeStyle = '#5b6cf2'
  ctx.lineWidth = 1.75
  ctx.lineCap = 'round'
  ctx.lineJoin = 'round'
  for (const path of iconOutline(fileKindIcon(fileKind(file.type)))) ctx.stroke(path)
  ctx.restore()
  ctx.textBaseline = 'middle'
  ctx.fillStyle = '#1f2329'
  ctx.font = '13px sans-serif'
  ctx.fillText(cutFileName(file.name), 42, 26, 112)
  return canvas.toDataURL('image/png')
}
