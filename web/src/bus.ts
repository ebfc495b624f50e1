import mitt from 'mitt'

type Events = {
  'refresh-file': string
  'refresh-text': string
  'home-refresh': void
}

/** The page's event bus: change notices from the shell, finished tools from the toolbox. */
export const bus = mitt<Events>()
