import { Compartment, EditorState } from '@codemirror/state'
import { EditorView, keymap, lineNumbers, highlightActiveLine, highlightActiveLineGutter, drawSelection } from '@codemirror/view'
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands'

/** A plain-text editor, read-only until switched; loaded only when a text file is opened. */
export function createEditor(parent: HTMLElement, text: string) {
  const editable = new Compartment()
  const lock = (on: boolean) => [EditorState.readOnly.of(!on), EditorView.editable.of(on)]
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc: text,
      extensions: [
        lineNumbers(),
        highlightActiveLineGutter(),
        highlightActiveLine(),
        drawSelection(),
        history(),
        EditorState.tabSize.of(2),
        keymap.of([...defaultKeymap, ...historyKeymap, indentWithTab]),
        EditorView.lineWrapping,
        editable.of(lock(false)),
        EditorView.theme({ '&': { height: '100%' }, '.cm-scroller': { overflow: 'auto' } }),
      ],
    }),
  })
  return {
    view,
    setEditable(on: boolean) {
      view.dispatch({ effects: editable.reconfigure(lock(on)) })
      if (on) view.focus()
    },
    text: () => view.state.doc.toString(),
    destroy: () => view.destroy(),
  }
}

export type Editor = ReturnType<typeof createEditor>
