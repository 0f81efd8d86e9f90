// A text with the matched keywords marked; plain text nodes only, never HTML.
import { h, type FunctionalComponent } from 'vue'
import { highlightPieces } from './keywords'

const HighlightText: FunctionalComponent<{ text: string; keywords: readonly string[] }> = (props) =>
  h(
    'span',
    { class: 'search-highlight' },
    highlightPieces(props.text, props.keywords).map((piece) =>
      piece.match ? h('mark', { class: 'search-highlight__match' }, piece.text) : piece.text,
    ),
  )
HighlightText.props = { text: String, keywords: Array }

export default HighlightText
