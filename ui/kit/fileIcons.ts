// One drawn icon per kind of file, shared by the composer's file tiles and the file results of
// message search, so the two always agree and nothing depends on an emoji font.
import { createApp, type Component } from 'vue'
import { File, FileArchive, FileImage, FilePlay, FileSpreadsheet, FileText, FileType, Presentation } from '@lucide/vue'

const ICONS: Record<string, Component> = {
  image: FileImage,
  pdf: FileText,
  text: FileText,
  ppt: Presentation,
  presentation: Presentation,
  sheet: FileSpreadsheet,
  zip: FileArchive,
  word: FileType,
  video: FilePlay,
}

export function fileKindIcon(kind: string): Component {
  return ICONS[kind] ?? File
}

/** The outline of an icon as canvas paths (24 x 24 units), for pictures drawn on a canvas. */
export function iconOutline(icon: Component): Path2D[] {
  const holder = document.createElement('div')
  const app = createApp(icon)
  app.mount(holder)
  const outline: Path2D[] = []
  for (const el of Array.from(holder.querySelectorAll('path, circle, rect, line'))) {
    const n = (name: string) => Number(el.getAttribute(name) ?? 0)
    const path = new Path2D()
    switch (el.tagName.toLowerCase()) {
      case 'path':
        outline.push(new Path2D(el.getAttribute('d') ?? ''))
        continue
      case 'circle':
        path.arc(n('cx'), n('cy'), n('r'), 0, Math.PI * 2)
        break
      case 'rect':
        path.roundRect(n('x'), n('y'), n('width'), n('height'), n('rx'))
        break
      default:
        path.moveTo(n('x1'), n('y1'))
        path.lineTo(n('x2'), n('y2'))
    }
    outline.push(path)
  }
  app.unmount()
  return outline
}
