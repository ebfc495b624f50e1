import PhotoSwipe from 'photoswipe'
import 'photoswipe/style.css'

export interface GalleryItem {
  src: string
  w: number
  h: number
  name: string
}

/** Opens the lightbox (zoom, swipe) over the folder's pictures at the given one. */
export function openGallery(items: GalleryItem[], index: number) {
  const pswp = new PhotoSwipe({
    dataSource: items.map((i) => ({ src: i.src, width: i.w, height: i.h, alt: i.name })),
    index,
    bgOpacity: 0.92,
    showHideAnimationType: 'fade',
  })
  pswp.init()
}
