// Texts of pictures from other websites, shown only when the reader asks.
export default {
  'MediaTrust.outsideImage': '图片来自其他网站',
  'MediaTrust.outsideHint': '打开后，{host} 会知道你查看了这张图片',
  'MediaTrust.showImage': '显示图片',
}
