import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { downloadChatFile, fileNameFromUrl, isDesktopHost, sanitizeDownloadName, savedNotice } from './download'

const toasts = () =>
  Array.from(document.querySelectorAll('.kit-message-toast')).map((el) => `${(el as HTMLElement).dataset.kind}:${el.querySelector('.kit-message-toast__text')?.textContent}`)

beforeEach(() => {
  document.body.innerHTML = ''
})
afterEach(() => {
  delete window.__SHELL_INTERNALS__
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

describe('name helpers', () => {
  it.each([
    ['  报告 (最终).pdf ', '报告 (最终).pdf'],
    ['a:b?c*d"e<f>g|h\\i/j', 'a_b_c_d_e_f_g_h_i_j'],
  ])('sanitizeDownloadName(%j)', (name, expected) => expect(sanitizeDownloadName(name)).toBe(expected))

  it('names an empty download by the time', () => {
    vi.useFakeTimers({ now: 1700000000123 })
    expect(sanitizeDownloadName('   ')).toBe('download_1700000000123')
  })

  it.each([
    ['/home/u/Downloads/a.txt', '已保存：a.txt'],
    ['C:\\Users\\u\\b.png', '已保存：b.png'],
    ['', '文件已保存'],
    ['///', '文件已保存'],
  ])('savedNotice(%j)', (path, expected) => expect(savedNotice(path, '文件已保存')).toBe(expected))

  it.each([
    ['http://h/media/%E6%8A%A5%E5%91%8A.pdf?x=1', 'f', '报告.pdf'],
    ['http://h/media/', 'video.mp4', 'video.mp4'],
    ['not a url', 'image.jpg', 'image.jpg'],
    ['http://h/bad%E0%A4%A', 'file', 'file'],
  ])('fileNameFromUrl(%j)', (url, fallback, expected) => expect(fileNameFromUrl(url, fallback)).toBe(expected))
})

describe('downloadChatFile', () => {
  it('refuses an empty URL before any notice', async () => {
    await expect(downloadChatFile('', 'a')).rejects.toThrow('下载地址无效')
    expect(toasts()).toEqual([])
  })

  it('saves through the shell and names the saved file', async () => {
    const invoke = vi.fn().mockResolvedValue('/root/Downloads/a_b.txt')
    window.__SHELL_INTERNALS__ = { invoke }
    expect(isDesktopHost()).toBe(true)
    await downloadChatFile('http://h/f', 'a:b.txt')
    expect(invoke).toHaveBeenCalledWith('save_chat_file_download', { url: 'http://h/f', fileName: 'a_b.txt' })
    expect(toasts()).toEqual(['success:已保存：a_b.txt'])
  })

  it('is quiet when the user cancels the dialog', async () => {
    window.__SHELL_INTERNALS__ = { invoke: vi.fn().mockResolvedValue(null) }
    await expect(downloadChatFile('http://h/f', 'a')).resolves.toBeUndefined()
    expect(toasts()).toEqual([])
  })

  it('shows 下载失败 and passes the native text on when the shell fails', async () => {
    window.__SHELL_INTERNALS__ = { invoke: vi.fn().mockRejectedValue('下载失败: HTTP 404 Not Found') }
    await expect(downloadChatFile('http://h/f', 'a')).rejects.toBe('下载失败: HTTP 404 Not Found')
    expect(toasts()).toEqual(['error:下载失败'])
  })

  it('falls back to a browser download outside the shell', async () => {
    vi.stubGlobal('fetch', vi.fn().mockResolvedValue(new Response('data', { status: 200 })))
    const clicks: string[] = []
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicks.push(this.download)
    })
    await downloadChatFile('http://h/f', 'x.txt', { successMessage: '好了' })
    expect(clicks).toEqual(['x.txt'])
    expect(document.querySelector('a')).toBeNull()
    expect(toasts()).toEqual(['success:好了'])
    click.mockRestore()
  })

  it('reports HTTP and the status of a failed browser download', async () => {
    vi.stubGlobal('fetch', vi.fn().mockResolvedValue(new Response('', { status: 404 })))
    await expect(downloadChatFile('http://h/f', 'x.txt')).rejects.toThrow('HTTP 404')
    expect(toasts()).toEqual(['error:HTTP 404'])
  })
})
